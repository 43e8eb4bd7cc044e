#include "platform/loaded_libxml2.h"

#include <dlfcn.h>

#include <optional>

namespace kw {

namespace {

template <typename Function>
bool Find(void* library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(::dlsym(library, name));
  return function != nullptr;
}

std::optional<LoadedLibxml2> Load() {
  // The library of libxml2-dev's headers (its ABI version 2).
  void* library = ::dlopen("libxml2.so.2", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return std::nullopt;
  LoadedLibxml2 xml{};
  // xmlFree is a variable of the library holding the function.
  void* const xmlFreeVariable = ::dlsym(library, "xmlFree");
  if (!Find(library, "xmlReadMemory", xml.xmlReadMemory) ||
      !Find(library, "xmlDocGetRootElement", xml.xmlDocGetRootElement) ||
      !Find(library, "xmlGetProp", xml.xmlGetProp) || !Find(library, "xmlIsBlankNode", xml.xmlIsBlankNode) ||
      !Find(library, "xmlUnlinkNode", xml.xmlUnlinkNode) || !Find(library, "xmlFreeNode", xml.xmlFreeNode) ||
      !Find(library, "xmlFreeDoc", xml.xmlFreeDoc) ||
      !Find(library, "xmlDocDumpMemoryEnc", xml.xmlDocDumpMemoryEnc) || xmlFreeVariable == nullptr) {
    ::dlclose(library);
    return std::nullopt;
  }
  xml.xmlFree = *static_cast<xmlFreeFunc*>(xmlFreeVariable);
  // Kept loaded for the rest of the run.
  return xml;
}

}  // namespace

const LoadedLibxml2* Libxml2() {
  static const std::optional<LoadedLibxml2> loaded = Load();
  return loaded ? &*loaded : nullptr;
}

}  // namespace kw
