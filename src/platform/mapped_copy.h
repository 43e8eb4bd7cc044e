#pragma once
// Copying into the mapped pages of a file without dying of a page the file
// no longer has. A store into a mapping beyond the file's end (another
// process truncated it) or into a page the file system cannot supply (a hole
// on a full tmpfs) raises SIGBUS, which would end the program mid-wipe; the
// copy catches that signal for its own stores alone and reports it instead.
// Any other SIGBUS goes where it went before (the handler found installed,
// or the default action).

#include <cstddef>

namespace kw {

// Copies size bytes from `from` to `to`, a writable shared mapping of a
// file, with stores that bypass the caches (the bytes are not read again).
// False when a page of [to, to + size) was missing: the bytes may then be
// copied in part. The first call installs the SIGBUS handler for good.
[[nodiscard]] bool CopyIntoMapping(void* to, const void* from, std::size_t size);

}  // namespace kw
