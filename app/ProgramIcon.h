#pragma once
// The program's own icon (a health card with stripe and chip), built into the executable from
// app/icons/ in every size drawn there.
#include <QIcon>

QIcon ProgramIcon();
