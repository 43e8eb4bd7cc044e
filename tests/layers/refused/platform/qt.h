#pragma once
// The file layer is Qt-free.
#include <QObject>

#include "platform/file_system.h"
