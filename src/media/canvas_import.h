#pragma once

// Everything a view needs to import files, drops and clipboard contents and
// to copy images out: the importer's operations with the types they take.
#include "media/canvas_image_importer.h"
#include "media/canvas_import_run.h"
#include "values/canvas_imported_content.h"
#include "media/pasteboard.h"
#include "media/pasteboard_items.h"
