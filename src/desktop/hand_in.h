#pragma once
// What other programs hand the main window from outside: files to add (as
// file: URIs, the form the desktop passes them in) and requests to raise it.
// The window is handed one of these; it does not reach the desktop itself.

#include <functional>
#include <string>
#include <vector>

namespace kw {

class HandIn {
 public:
  using OpenHandler = std::function<void(const std::vector<std::string>& uris)>;
  using ActivateHandler = std::function<void()>;
  virtual ~HandIn() = default;
  // From now on open gets each hand-over's URIs, in the order they came, and
  // activate each request to raise the window; what came before this call is
  // delivered at once, in order.
  virtual void Serve(OpenHandler open, ActivateHandler activate) = 0;
};

}  // namespace kw
