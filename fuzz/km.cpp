// Feeds arbitrary bytes to the ".km" model loader as a file in a scratch data folder, then runs
// everything that indexes the arrays it built: tangents, skinning, environment coordinates and
// the scene export.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "resources/data_stream.h"
#include "scratch_folder.h"
#include "resources/model.h"


extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!fuzz_write_file("input.km", data, size))
        return 0;
    model_mesh* model = model_load("@input.km");
    if (!model)
        return 0;
    const float eye[3] = {1, 2, 3}, position[3] = {0, 0, 0};
    const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    data_stream* sink = data_open("/dev/null", "wb");
    for (model_mesh* mesh = model; mesh; mesh = mesh->next) {
        const int bones = mesh->weights_per_vertex;
        if (bones > 0) {
            std::vector<float> rest(3 * size_t(bones), 0.5f), moves(3 * size_t(bones), 1.0f);
            std::vector<float> matrices;
            for (int b = 0; b < bones; b++)
                matrices.insert(matrices.end(), identity, identity + 9);
            mesh_skin(mesh, rest.data(), moves.data(), matrices.data(), bones);
        }
        mesh_tangents(mesh);
        mesh_environment_coords(mesh, eye, position, identity);
        if (sink)
            model_write_pov_mesh2(mesh, sink);
    }
    if (sink)
        data_close(sink);
    model_free(model);
    return 0;
}
