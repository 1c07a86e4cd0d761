#pragma once

namespace quorvel {

// UTF-8 JSON: "instructions", "writeCommon", "writeOutput", "tools" (in
// catalogue order, each with its argument rows, outputs, title and hints),
// "prompts" (with their fixed text pieces) and "promptClosing".
const char* quorvelMCPCatalogueTable();

} // namespace quorvel
