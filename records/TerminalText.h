#pragma once
// Text from outside (a serial, an operator, a station, a reason, a path) as it may be written
// to a terminal: it must not move the cursor, clear the screen, ring the bell or split a row.
#include <QString>

// Text with every control character escaped: CR, LF and TAB as \r, \n and \t; every other C0
// control, DEL and every C1 control (U+0080..U+009F, which a terminal may take as ESC [ and
// the like) as \xHH, its code point in upper-case hex ("\x1B", "\x9B"). A backslash is doubled
// only where it would otherwise read as the start of one of these escapes (before r, n, t, x, a
// backslash or an escaped character), so every form reads back one way while an ordinary
// "SN\42" or a pattern such as "SN-\d+" shows as it is. Text without any of these comes back
// unchanged. Stored text itself is never changed: exports keep it exactly.
QString TerminalText(const QString& Text);
