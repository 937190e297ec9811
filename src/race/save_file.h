// The race's writes into the home folder done so that a failure never costs the old file: a
// data name's place in the home folder, a rename that will not replace a file, and a copy or a
// whole file written under a temporary name and renamed into place.
#pragma once

#include <string>

// The home folder's path of a data name ("@" + a safe name); empty when the name is not a safe
// data name or the path would be longer than the data layer opens.
std::string home_path_of(const char* data_name);
// Renames a file of the home folder (both "@" names) into place without replacing one that is
// there: 1 on success; 0 otherwise, with *exists set when the target was in the way.
int home_rename_new(const char* from, const char* to, int* exists);
// The same for a file given by its path (a save's temporary) and a data name to become.
int rename_path_new(const char* from_path, const char* to, int* exists);
// Writes the bytes as the data name in the home folder through a temporary name and a rename;
// 1 on success. On failure the old file stays, the temporary is removed and *why says what.
int home_save(const char* data_name, const std::string& bytes, std::string* why);
// Copies a data file (found through the data folders) to a data name in the home folder the
// same way, in blocks; 1 on success, else 0 with the old target kept and *why set.
int home_copy(const char* from, const char* to, std::string* why);
