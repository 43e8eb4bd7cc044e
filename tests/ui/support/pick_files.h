#pragma once
// Picks files in the main window as a user does: selects them by name in the
// file list of the directory shown and presses "Add >>".

#include <gtest/gtest.h>

#include <QPushButton>
#include <set>
#include <string>

#include "ui/addlist.h"
#include "widgets/file_list_box.h"

namespace kw::testing {

// The test fails when a name is not in the file list.
inline void AddNamed(Tmain& form, const std::set<std::string>& names) {
  form.filelist->Update();
  form.filelist->clearSelection();
  for (int i = 0; i < form.filelist->Count(); ++i)
    if (names.count(form.filelist->Item(i)) != 0) form.filelist->SetSelected(i, true);
  ASSERT_EQ(form.filelist->SelCount(), static_cast<int>(names.size()));
  form.BitBtn1->click();
}

}  // namespace kw::testing
