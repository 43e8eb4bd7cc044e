#pragma once
// libxml2, loaded the first time a list is parsed rather than with the
// program: it brings ICU with it, which the program without a display
// otherwise never loads (it starts in a few milliseconds). The calls the
// recent-files lists make, under libxml2's own names.

#include <libxml/parser.h>
#include <libxml/tree.h>

namespace kw {

struct LoadedLibxml2 {
  decltype(&::xmlReadMemory) xmlReadMemory;
  decltype(&::xmlDocGetRootElement) xmlDocGetRootElement;
  decltype(&::xmlGetProp) xmlGetProp;
  decltype(&::xmlIsBlankNode) xmlIsBlankNode;
  decltype(&::xmlUnlinkNode) xmlUnlinkNode;
  decltype(&::xmlFreeNode) xmlFreeNode;
  decltype(&::xmlFreeDoc) xmlFreeDoc;
  decltype(&::xmlDocDumpMemoryEnc) xmlDocDumpMemoryEnc;
  xmlFreeFunc xmlFree;
};

// The library's calls; none when it cannot be loaded. Loaded once, safe
// from any thread.
const LoadedLibxml2* Libxml2();

}  // namespace kw
