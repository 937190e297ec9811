/*
 * Checks a model built in memory, turns it into the lines of a text file and saves that. km_save
 * runs the three steps in order and stops at the first problem, before the disk is touched.
 * km_text does no checking of its own and indexes the weights by vertex, so a caller that uses it
 * directly should have an empty answer from km_check first.
 */
#include "km_write.h"

#include <cmath>
#include <cstdio>

#include "platform/files.h"

namespace {

void append(std::string& out, const char* format, double value) {
    char buffer[64];
    snprintf(buffer, sizeof buffer, format, value);
    out += buffer;
}

// Nine significant digits tell neighbouring floats apart: 0.1f becomes 0.100000001.
void append_float(std::string& out, float value) { append(out, "%.9g", double(value)); }

void append_int(std::string& out, long long value) { out += std::to_string(value); }

bool finite_all(const float* values, int count) {
    for (int i = 0; i < count; i++)
        if (!std::isfinite(values[i]))
            return false;
    return true;
}

}  // namespace

std::string km_check(const km_model& model) {
    if (model.meshes.empty())
        return "a model needs at least one mesh";
    if (model.weights_per_vertex < 0 || model.weights_per_vertex > 64)
        return "weights per vertex out of range";
    // The header is split at white space, so a blank inside the word would shift what follows.
    // Rigid models skip this test because their header leaves the word out.
    if (model.weights_per_vertex > 0 &&
        (model.skeleton.empty() || model.skeleton.size() > 1023 ||
         model.skeleton.find_first_of(" \t\r\n\v\f") != std::string::npos))
        return "the skeleton word must be one token of 1 to 1023 characters";
    bool reflective_seen = false;
    for (size_t m = 0; m < model.meshes.size(); m++) {
        const km_mesh& mesh = model.meshes[m];
        const std::string where = "mesh " + std::to_string(m) + ": ";
        // Only exactly -1 counts as reflective. Shininess 16, -1, -1 passes, while 16, -1, 16 is
        // refused at mesh 2.
        bool reflective = mesh.shininess == -1.0f;
        if (reflective_seen && !reflective)
            return where + "ordinary mesh after a reflective one (the normal pass stops there)";
        reflective_seen |= reflective;
        if (!std::isfinite(mesh.shininess) || !std::isfinite(mesh.strength) || !finite_all(mesh.specular, 3))
            return where + "non-finite material value";
        if (mesh.triangles.size() % 3 != 0)
            return where + "triangle list is not a multiple of 3";
        for (const km_vertex& v : mesh.vertices)
            if (!finite_all(v.position, 3) || !finite_all(v.normal, 3) || !std::isfinite(v.u) || !std::isfinite(v.v))
                return where + "non-finite vertex value";
        // km_text relies on this count when it reads the weights: 100 vertices with 4 weights each
        // need exactly 400. A rigid model must have none.
        if (mesh.weights.size() != mesh.vertices.size() * size_t(model.weights_per_vertex))
            return where + "weights do not match the vertex count";
        if (!finite_all(mesh.weights.data(), int(mesh.weights.size())))
            return where + "non-finite weight";
        // Indices count from 0 within their own mesh, so with 4 vertices only 0 to 3 pass.
        for (int32_t index : mesh.triangles)
            if (index < 0 || size_t(index) >= mesh.vertices.size())
                return where + "triangle index out of range";
    }
    return {};
}

std::string km_text(const km_model& model) {
    std::string out;
    const int wpv = model.weights_per_vertex;
    if (wpv > 0) {
        out += "KM2 ";
        append_int(out, wpv);
        out += " " + model.skeleton + "\n";
    } else {
        out += "KM1\n";
    }
    for (const km_mesh& mesh : model.meshes) {
        // The material shares its line with the vertex and triangle counts. A default mesh of one
        // triangle starts "16 1 0.200000003 0.200000003 0.200000003 3 1".
        const float material[5] = {mesh.shininess, mesh.strength, mesh.specular[0], mesh.specular[1],
                                   mesh.specular[2]};
        for (float value : material) {
            append_float(out, value);
            out += ' ';
        }
        append_int(out, (long long)mesh.vertices.size());
        out += ' ';
        append_int(out, (long long)(mesh.triangles.size() / 3));
        out += '\n';
        for (size_t i = 0; i < mesh.vertices.size(); i++) {
            const km_vertex& v = mesh.vertices[i];
            const float values[8] = {v.position[0], v.position[1], v.position[2], v.normal[0],
                                     v.normal[1],   v.normal[2],   v.u,           v.v};
            for (int k = 0; k < 8; k++) {
                if (k)
                    out += ' ';
                append_float(out, values[k]);
            }
            // Weights follow on the vertex's own line, giving 8 numbers for a rigid vertex and 12
            // with 4 weights.
            for (int b = 0; b < wpv; b++) {
                out += ' ';
                append_float(out, mesh.weights[i * size_t(wpv) + size_t(b)]);
            }
            out += '\n';
        }
        // Adding to t rather than subtracting from the size avoids unsigned wrap-around on an
        // empty list. It also agrees with the count written above: 7 indices give 2 triangles and
        // the last index is left out.
        for (size_t t = 0; t + 2 < mesh.triangles.size(); t += 3) {
            append_int(out, mesh.triangles[t]);
            out += ' ';
            append_int(out, mesh.triangles[t + 1]);
            out += ' ';
            append_int(out, mesh.triangles[t + 2]);
            out += '\n';
        }
    }
    return out;
}

bool km_save(const std::string& path, const km_model& model) {
    std::string problem = km_check(model);
    if (!problem.empty()) {
        fprintf(stderr, "%s: %s\n", path.c_str(), problem.c_str());
        return false;
    }
    const std::string text = km_text(model);
    // perror prints errno as it stands, so no call that could change it belongs between the write
    // and the message.
    if (!file_write_atomic(path.c_str(), text.data(), text.size())) {
        perror(path.c_str());
        return false;
    }
    return true;
}
