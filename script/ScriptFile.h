#pragma once
// Reading a bench script file.
#include <string>

// Reads the whole file; false with the system's reason ("No such file or directory") when it
// cannot be read.
bool ReadScriptFile(const std::string& FileName, std::string& Text, std::string& Reason);
