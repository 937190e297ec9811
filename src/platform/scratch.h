// A scratch folder for one run of a program (a tool, a benchmark): made in the temporary folder
// ($TMPDIR, else /tmp) and removed with everything in it when the program ends, whether it
// returns from main, calls exit, or is ended by SIGINT, SIGTERM or SIGHUP. A signal the program
// ignored when the folder was made (SIGHUP under nohup) stays ignored.
#pragma once

#include <string>

// Makes "<temporary folder>/<stem>.XXXXXX" and arranges its removal; its path, or "" (errno
// set) when it cannot be made. A program has one: later calls return the same path.
std::string scratch_folder_make(const char* stem);
// Removes the folder and everything in it now; nothing when none is there.
void scratch_folder_remove();
