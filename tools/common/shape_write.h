// Writing ".shp" collision shape files from spheres built in code.
#pragma once

#include <string>
#include <vector>

#include "resources/shape.h"

// The file's text: the sphere count, then "x y z radius mu k c" a line ("%f" each), as the
// shape loader reads it.
std::string shape_file_text(const std::vector<shape_sphere>& spheres);
