#pragma once
// The engine may not reach up to the window.
#include "ui/addlist.h"
