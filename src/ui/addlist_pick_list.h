#pragma once
// The pick list: the routines beside the main window that measure and scroll
// a list box, and the full path of a picked file. The main window's handlers
// that fill and trim the pick list (Tmain::addfiles and the others) are
// defined in addlist_pick_list.cpp.

#include <string>
#include <vector>

namespace kw {

class ListBox;

// The largest width in pixels of the box's item texts, drawn in the box's
// own font; 0 for an empty box.
int MaxItemWidth(const ListBox& box);

// Lets the box scroll sideways over MaxItemWidth plus 20 pixels.
void SetHorizontalExtent(ListBox& box);

// The full path of the file named name in the file list's directory
// fileDirectory. treeDirectory is the directory list's: when its first
// backslash is its last character (a drive's root, "C:\"), the name follows
// the directory directly; otherwise a backslash comes between.
std::string PickedPath(const std::string& fileDirectory, const std::string& treeDirectory, const std::string& name);

// The rows selected in box, from the last to the first.
std::vector<int> SelectedRowsLastFirst(const ListBox& box);

}  // namespace kw
