/*
 * Turns spheres into shape file text, keeping their order; an empty list gives just "0" and a
 * newline.
 */
#include "common/shape_write.h"

#include <cstdio>

std::string shape_file_text(const std::vector<shape_sphere>& spheres) {
    std::string text = std::to_string(spheres.size()) + "\n";
    char line[512];
    for (const shape_sphere& s : spheres) {
        snprintf(line, sizeof line, "%f %f %f %f %f %f %f\n", s.x, s.y, s.z, s.radius, s.mu, s.k, s.c);
        text += line;
    }
    return text;
}
