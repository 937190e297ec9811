// Model drawing: display lists, vertex arrays and immediate mode, and the reflective pass.
#include <algorithm>

#include "resources/detail.h"
#include "resources/gl_caps.h"
#include "resources/model.h"

namespace {

// ---- what the drawing needs of the GL capabilities ----

// Lists are compiled only once the driver has been probed (never in headless runs).
bool gl_ready() { return !gl_caps.version.empty(); }
// Asked afresh on every call: it decides which meshes may be listed, whether tangents are sent and
// which coordinates the reflective pass uses.
bool shaders_in_use() { return gl_caps.arb_fragment_shader != 0; }
// Tangents travel as unit 1's texture coordinates for the normal-mapping programs.
bool send_tangents() {
    // The function pointers are tested here because the three wrappers below call through them
    // unchecked; callers use those only after this returned true.
    return shaders_in_use() && gl_caps.texture_units >= 2 && gl_caps.glActiveTextureARB &&
           gl_caps.glClientActiveTextureARB && gl_caps.glMultiTexCoord3fvARB;
}
void active_texture(GLenum unit) { gl_caps.glActiveTextureARB(unit); }
void client_active_texture(GLenum unit) { gl_caps.glClientActiveTextureARB(unit); }
void multi_tex_coord3fv(GLenum unit, const GLfloat* v) { gl_caps.glMultiTexCoord3fvARB(unit, v); }

// Also runs inside glNewList. The client-state calls then take effect at once, while
// glDrawElements copies the array contents into the list.
void send_arrays(const model_mesh* mesh, const float* texcoords) {
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_NORMAL_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glVertexPointer(3, GL_FLOAT, 0, mesh->positions);
    glNormalPointer(GL_FLOAT, 0, mesh->normals);
    glTexCoordPointer(2, GL_FLOAT, 0, texcoords);
    // Kept in a constant so that the teardown after the draw matches the setup exactly.
    const bool tangents = send_tangents();
    if (tangents) {
        // glTexCoordPointer and the texture-coordinate client state act on the client-active unit,
        // so unit 1 must be selected before its array is set.
        client_active_texture(GL_TEXTURE1_ARB);
        active_texture(GL_TEXTURE1_ARB);
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        glTexCoordPointer(3, GL_FLOAT, 0, mesh->tangents);
    }
    glDrawElements(GL_TRIANGLES, 3 * mesh->triangle_count, GL_UNSIGNED_INT, mesh->triangles);
    if (tangents) {
        // Unit 1's array goes off while that unit is still selected. Going back to unit 0 first
        // lets the shared teardown below switch off unit 0's array.
        glDisableClientState(GL_TEXTURE_COORD_ARRAY);
        client_active_texture(GL_TEXTURE0_ARB);
        active_texture(GL_TEXTURE0_ARB);
    }
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
}

// Walks the index array one corner at a time, so a vertex shared by several triangles is sent once
// for each of them.
void send_immediate(const model_mesh* mesh, const float* texcoords) {
    const bool tangents = send_tangents();
    glBegin(GL_TRIANGLES);
    for (int32_t i = 0; i < 3 * mesh->triangle_count; i++) {
        const int32_t v = mesh->triangles[i];
        if (tangents)
            multi_tex_coord3fv(GL_TEXTURE1_ARB, &mesh->tangents[3 * v]);
        glNormal3fv(&mesh->normals[3 * v]);
        glTexCoord2fv(&texcoords[2 * v]);
        // glVertex3fv must come last: it emits the corner with the normal, coordinates and tangent
        // that are current at that moment.
        glVertex3fv(&mesh->positions[3 * v]);
    }
    glEnd();
}

// The first mesh's flag speaks for the whole file, so each mesh is judged by its own shininess.
bool mesh_is_reflective(const model_mesh* mesh) { return mesh->shininess == -1.0f; }

// The list when the mesh has one, else immediate mode or vertex arrays as the settings say.
void draw_with(model_mesh* mesh, const float* texcoords) {
    // Counted before the path is chosen, so a listed mesh adds as much as an unlisted one.
    render_stats.model_vertices += mesh->vertex_count;
    render_stats.model_polygons += mesh->triangle_count;
    // A list holds the coordinates it was compiled with, so texcoords has no effect on this path.
    if (mesh->display_list)
        mesh_send(mesh, mesh_path::display_list, texcoords);
    else if (detail_settings.no_vertex_arrays)
        mesh_send(mesh, mesh_path::immediate, texcoords);
    else
        mesh_send(mesh, mesh_path::vertex_arrays, texcoords);
}

}  // namespace

void mesh_compile_list(model_mesh* mesh) {
    // A list freezes the arrays, while mesh_skin rewrites a skinned mesh's positions; such meshes
    // must stay unlisted. A mesh that already has a list keeps it.
    if (!gl_ready() || mesh->weights_per_vertex > 0 || mesh->display_list)
        return;
    // Meshes whose arrays change per frame (environment coordinates without shaders) stay unlisted.
    if (!shaders_in_use() && mesh->shininess < 0.0f)
        return;
    // glGenLists gives 0 on failure; the mesh then stays unlisted and draw_with takes one of the
    // other paths.
    GLuint list = glGenLists(1);
    if (!list)
        return;
    glNewList(list, GL_COMPILE);
    send_arrays(mesh, mesh->texcoords);
    glEndList();
    mesh->display_list = list;
}

void mesh_delete_list(model_mesh* mesh) {
    if (mesh->display_list)
        glDeleteLists(mesh->display_list, 1);
    // With 0 stored, draw_with stops calling the deleted list and mesh_compile_list may build a
    // new one.
    mesh->display_list = 0;
}

void mesh_send(const model_mesh* mesh, mesh_path path, const float* texcoords) {
    switch (path) {
    case mesh_path::display_list:
        if (mesh->display_list)
            glCallList(mesh->display_list);
        break;
    case mesh_path::vertex_arrays:
        send_arrays(mesh, texcoords);
        break;
    case mesh_path::immediate:
        send_immediate(mesh, texcoords);
        break;
    }
}

void mesh_draw(model_mesh* mesh) { draw_with(mesh, mesh->texcoords); }

void model_draw_meshes(model_mesh* model, const float[3], const float position[3], const float[9],
                       const float* rest, const float* translations, const float* matrices, int bone_count) {
    // The level is chosen once, from the first mesh; the loop then follows that level's own chain.
    for (model_mesh* mesh = model_lod_for(model, position); mesh; mesh = mesh->next) {
        // This ends the pass instead of skipping one mesh, so the order of meshes in the file
        // matters.
        if (mesh_is_reflective(mesh))
            break;
        glMaterialfv(GL_FRONT, GL_SPECULAR, mesh->specular);
        glMaterialf(GL_FRONT, GL_SHININESS, std::max(0.125f, mesh->shininess));
        // The pose is written into the mesh's own arrays, so it must be in place before mesh_draw
        // sends them. Objects sharing a model therefore have to be posed and drawn one after
        // another.
        if (bone_count > 0)
            mesh_skin(mesh, rest, translations, matrices, bone_count);
        mesh_draw(mesh);
    }
}

void model_draw_reflective_meshes(model_mesh* model, const float eye[3], const float position[3],
                                  const float orientation[9], const float* rest, const float* translations,
                                  const float* matrices, int bone_count) {
    const bool shaders = shaders_in_use();
    for (model_mesh* mesh = model_lod_for(model, position); mesh; mesh = mesh->next) {
        if (!mesh_is_reflective(mesh))
            continue;
        if (!shaders)
            mesh_environment_coords(mesh, eye, position, orientation);
        // Strength scales the colour itself: strength 0.5 with a red of 0.8 gives 0.4, and alpha
        // stays 1.
        const float strength = mesh->specular[3];
        glColor4f(strength * mesh->specular[0], strength * mesh->specular[1], strength * mesh->specular[2], 1.0f);
        if (bone_count > 0)
            mesh_skin(mesh, rest, translations, matrices, bone_count);
        // Without shaders the environment coordinates must reach GL, which works because
        // mesh_compile_list refuses reflective meshes in that case.
        draw_with(mesh, shaders ? mesh->texcoords : mesh->env_texcoords);
    }
}

void model_draw(model_mesh* model, const float eye[3], const float position[3], const float orientation[9]) {
    // A bone count of 0 skips mesh_skin, so the null pointers are never read.
    model_draw_meshes(model, eye, position, orientation, nullptr, nullptr, nullptr, 0);
}

void model_draw_reflective(model_mesh* model, const float eye[3], const float position[3],
                           const float orientation[9]) {
    model_draw_reflective_meshes(model, eye, position, orientation, nullptr, nullptr, nullptr, 0);
}

// Draws just the mesh it is given, neither its successors nor a coarser level. An edge shared by
// two triangles is drawn twice.
void model_draw_wire(model_mesh* mesh) {
    for (int32_t t = 0; t < mesh->triangle_count; t++) {
        glBegin(GL_LINE_LOOP);
        for (int c = 0; c < 3; c++)
            glVertex3fv(&mesh->positions[3 * mesh->triangles[3 * t + c]]);
        glEnd();
    }
}
