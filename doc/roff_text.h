// Text as the manual page writes it: backslashes kept visible, hyphens as minus signs.
#pragma once

#include <string>

inline std::string roff_escape(const std::string& s)
{
    std::string out;
    for (char ch : s) {
        if (ch == '\\')
            out += "\\e";
        else if (ch == '-')
            out += "\\-";
        else
            out += ch;
    }
    return out;
}
