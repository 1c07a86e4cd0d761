#pragma once

namespace quorvel {

// The heavy codec and recognition libraries (FFmpeg, libheif, exiv2,
// Tesseract) are opened on their first call instead of at process start:
// the build links generated stubs in their place (cmake/lazy_binding_stubs.cmake),
// each jumping through a slot that quorvel_lazy_bind fills.
//
// Opens `soname` once per process (later calls reuse the handle), looks up
// `symbol`, stores its address in `*slot` and returns it. A library or
// function that cannot be had ends the process with a message naming both:
// the caller was compiled against it and has no way to go on without it.
extern "C" void* quorvel_lazy_bind(const char* soname, const char* symbol, void** slot) noexcept;

// Whether `soname` has been opened through quorvel_lazy_bind in this process.
bool lazyLibraryOpened(const char* soname);

} // namespace quorvel
