// Scene builder: describes a 3DS scene in code (materials, meshes, lights,
// cameras, keyframer nodes) and writes it as a .3ds file through lib3ds.
#include "tools/scene_builder.h"

#include <lib3ds/camera.h>
#include <lib3ds/chunk.h>
#include <lib3ds/file.h>
#include <lib3ds/io.h>
#include <lib3ds/light.h>
#include <lib3ds/material.h>
#include <lib3ds/matrix.h>
#include <lib3ds/mesh.h>
#include <lib3ds/node.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>

namespace scenebuild {

namespace {

using Bytes = std::vector<unsigned char>;

// lib3ds keeps names in 64-byte fields.
void copyName(char (&field)[64], const std::string& name) {
    // Anything past 63 characters is cut so that the terminating zero fits, so two names that
    // differ only after that point become the same name in the file. The "%s" format keeps a
    // percent sign in a name as plain text.
    std::snprintf(field, sizeof field, "%s", name.c_str());
}

// ---------------------------------------------------------------- tracks

void setKeyHeader(Lib3dsTcb& tcb, int frame, const KeyParams& params) {
    tcb.frame = frame;
    // Bit i of the flags says that value i is not zero, in the order tension, continuity, bias,
    // ease to, ease from. A key with bias 0.5 and ease to 1, the rest 0, gets 4 | 8 = 12. The
    // order of both arrays below must stay the same, as the bits are derived from it.
    tcb.flags = 0;
    const float values[] = {params.tension, params.continuity, params.bias, params.easeTo, params.easeFrom};
    float* fields[] = {&tcb.tens, &tcb.cont, &tcb.bias, &tcb.ease_to, &tcb.ease_from};
    for (int i = 0; i < 5; ++i) {
        *fields[i] = values[i];
        if (values[i] != 0) tcb.flags |= static_cast<Lib3dsWord>(1 << i);
    }
}

void fillTrack(Lib3dsLin3Track& out, const Track<VectorKey>& track) {
    out.flags = track.flags;
    for (const VectorKey& key : track.keys) {
        Lib3dsLin3Key* k = lib3ds_lin3_key_new();
        // The track links this key itself and frees it with the file, so it has to come from
        // lib3ds's own allocator and must not be shared or freed here. A track without keys passes
        // on just its flags.
        setKeyHeader(k->tcb, key.frame, key.params);
        k->value[0] = key.value.x;
        k->value[1] = key.value.y;
        k->value[2] = key.value.z;
        lib3ds_lin3_track_insert(&out, k);
    }
}

void fillTrack(Lib3dsLin1Track& out, const Track<ScalarKey>& track) {
    out.flags = track.flags;
    for (const ScalarKey& key : track.keys) {
        Lib3dsLin1Key* k = lib3ds_lin1_key_new();
        setKeyHeader(k->tcb, key.frame, key.params);
        k->value = key.value;
        lib3ds_lin1_track_insert(&out, k);
    }
}

void fillTrack(Lib3dsQuatTrack& out, const Track<RotationKey>& track) {
    out.flags = track.flags;
    for (const RotationKey& key : track.keys) {
        Lib3dsQuatKey* k = lib3ds_quat_key_new();
        setKeyHeader(k->tcb, key.frame, key.params);
        k->angle = key.angle;
        k->axis[0] = key.axis.x;
        k->axis[1] = key.axis.y;
        k->axis[2] = key.axis.z;
        lib3ds_quat_track_insert(&out, k);
    }
}

// ---------------------------------------------------------------- records

Lib3dsMaterial* makeMaterial(const Material& m) {
    Lib3dsMaterial* out = lib3ds_material_new();
    copyName(out->name, m.name);
    const Rgb* colours[] = {&m.ambient, &m.diffuse, &m.specular};
    float* fields[] = {out->ambient, out->diffuse, out->specular};
    for (int i = 0; i < 3; ++i) {
        fields[i][0] = colours[i]->r;
        fields[i][1] = colours[i]->g;
        fields[i][2] = colours[i]->b;
        // lib3ds colours have four components while Rgb has three, so the last is fixed at 1.
        fields[i][3] = 1;
    }
    out->transparency = m.transparency;
    copyName(out->texture1_map.name, m.textureMap);
    copyName(out->specular_map.name, m.specularMap);
    out->additive = m.additive ? LIB3DS_TRUE : LIB3DS_FALSE;
    return out;
}

Lib3dsMesh* makeMesh(const Mesh& m) {
    Lib3dsMesh* out = lib3ds_mesh_new(m.name.c_str());
    // Starting from the identity gives the fourth column its 0, 0, 0, 1, which the loop leaves
    // alone. Rows 0 to 2 are the axes and row 3 is the position.
    lib3ds_matrix_identity(out->matrix);
    for (int row = 0; row < 4; ++row) {
        out->matrix[row][0] = m.matrix[row].x;
        out->matrix[row][1] = m.matrix[row].y;
        out->matrix[row][2] = m.matrix[row].z;
    }
    // The list has to exist before the loop fills it. With no points the loop does not run, so
    // pointL is not touched.
    if (!m.points.empty()) lib3ds_mesh_new_point_list(out, static_cast<Lib3dsDword>(m.points.size()));
    for (size_t i = 0; i < m.points.size(); ++i) {
        out->pointL[i].pos[0] = m.points[i].x;
        out->pointL[i].pos[1] = m.points[i].y;
        out->pointL[i].pos[2] = m.points[i].z;
    }
    if (!m.uvs.empty()) {
        lib3ds_mesh_new_texel_list(out, static_cast<Lib3dsDword>(m.uvs.size()));
        for (size_t i = 0; i < m.uvs.size(); ++i) {
            out->texelL[i][0] = m.uvs[i].u;
            out->texelL[i][1] = m.uvs[i].v;
        }
    }
    if (!m.faces.empty()) lib3ds_mesh_new_face_list(out, static_cast<Lib3dsDword>(m.faces.size()));
    for (size_t i = 0; i < m.faces.size(); ++i) {
        Lib3dsFace& face = out->faceL[i];
        face.points[0] = m.faces[i].a;
        face.points[1] = m.faces[i].b;
        face.points[2] = m.faces[i].c;
        face.smoothing = m.faces[i].smoothing;
    }
    // Faces carry their material by name, so the groups are spread over the face list allocated
    // above. A face listed in two groups keeps the later one, and an index past the last face is
    // skipped. Indices are unsigned short, so groups reach only the first 65536 faces.
    for (const MaterialGroup& group : m.materialGroups)
        for (unsigned short face : group.faces)
            if (face < m.faces.size()) copyName(out->faceL[face].material, group.material);
    return out;
}

Lib3dsLight* makeLight(const Light& l) {
    Lib3dsLight* out = lib3ds_light_new(l.name.c_str());
    out->position[0] = l.position.x;
    out->position[1] = l.position.y;
    out->position[2] = l.position.z;
    out->color[0] = l.color.r;
    out->color[1] = l.color.g;
    out->color[2] = l.color.b;
    out->attenuation = l.attenuate ? 1.0f : 0.0f;
    out->outer_range = l.outerRange;
    out->inner_range = l.innerRange;
    // The multiplier stays at 1 so that the light's colour alone sets its strength.
    out->multiplier = 1;
    out->spot_light = l.spot ? LIB3DS_TRUE : LIB3DS_FALSE;
    // The target is copied for omni lights too; spot_light is what tells the two kinds apart.
    out->spot[0] = l.target.x;
    out->spot[1] = l.target.y;
    out->spot[2] = l.target.z;
    out->hot_spot = l.hotspot;
    out->fall_off = l.falloff;
    return out;
}

Lib3dsCamera* makeCamera(const Camera& c) {
    Lib3dsCamera* out = lib3ds_camera_new(c.name.c_str());
    out->position[0] = c.position.x;
    out->position[1] = c.position.y;
    out->position[2] = c.position.z;
    out->target[0] = c.target.x;
    out->target[1] = c.target.y;
    out->target[2] = c.target.z;
    out->roll = c.roll;
    out->fov = c.fov;
    out->near_range = c.nearRange;
    out->far_range = c.farRange;
    return out;
}

Lib3dsNode* nodeHeader(Lib3dsNode* node, int id, int parent, const std::string& name) {
    // Ids are stored in 16 bits, so values beyond 65535 would wrap and could meet another node's
    // id. The node is handed back so that creating it and naming it fit in one expression.
    node->node_id = static_cast<Lib3dsWord>(id);
    node->parent_id = static_cast<Lib3dsWord>(parent);
    copyName(node->name, name);
    return node;
}

// ---------------------------------------------------------------- writing

// A growing byte buffer behind a lib3ds writer.
struct MemoryWriter {
    Bytes data;
    // The place of the next read or write, not the end of the data: lib3ds goes back to fill in a
    // chunk's size once the chunk's content is written, then returns to the end.
    long pos = 0;
};

Lib3dsBool writerError(void*) { return LIB3DS_FALSE; }

long writerSeek(void* self, long offset, Lib3dsIoSeek origin) {
    auto* w = static_cast<MemoryWriter*>(self);
    long base = origin == LIB3DS_SEEK_SET ? 0 : origin == LIB3DS_SEEK_CUR ? w->pos : static_cast<long>(w->data.size());
    // A target before the start is refused and the position stays as it was. A target past the end
    // is accepted; the next write then fills the gap with zeros.
    if (base + offset < 0) return -1;
    w->pos = base + offset;
    return 0;
}

long writerTell(void* self) { return static_cast<MemoryWriter*>(self)->pos; }

size_t writerRead(void*, void*, size_t) { return 0; }

size_t writerWrite(void* self, const void* buffer, size_t size) {
    auto* w = static_cast<MemoryWriter*>(self);
    // The buffer grows only when the write reaches past its end. With 100 bytes held, writing 4 at
    // position 2 overwrites in place, leaves the size at 100 and moves the position to 6.
    if (w->data.size() < w->pos + size) w->data.resize(w->pos + size);
    std::memcpy(w->data.data() + w->pos, buffer, size);
    w->pos += static_cast<long>(size);
    return size;
}

void putWord(Bytes& out, unsigned value) {
    // Low byte first, as 3DS files store numbers, whatever the byte order of the machine.
    out.push_back(static_cast<unsigned char>(value & 0xff));
    out.push_back(static_cast<unsigned char>((value >> 8) & 0xff));
}

void putDword(Bytes& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>((value >> (8 * i)) & 0xff));
}

void putFloat(Bytes& out, float value) {
    std::uint32_t bits;
    // Copying the bytes gives the float's bit pattern without converting its value or breaking the
    // aliasing rules.
    std::memcpy(&bits, &value, sizeof bits);
    putDword(out, bits);
}

unsigned getWord(const Bytes& in, size_t at) { return in[at] | (in[at + 1] << 8); }

std::uint32_t getDword(const Bytes& in, size_t at) {
    // The top byte is widened to unsigned before the shift, because a byte of 128 or more shifted
    // by 24 does not fit a signed int.
    return in[at] | (in[at + 1] << 8) | (in[at + 2] << 16) | (static_cast<std::uint32_t>(in[at + 3]) << 24);
}

void setDword(Bytes& out, size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<unsigned char>((value >> (8 * i)) & 0xff);
}

// MORPH_TRACK_TAG as lib3ds reads it; its writer leaves morph tracks out.
Bytes morphTrackChunk(const Track<MorphKey>& track) {
    // The fixed part takes 20 bytes: 6 for tag and size, 2 for flags, 8 of zeros and 4 for the key
    // count. One key at frame 0 with no spline values and the mesh name "A" adds 4 + 2 + 2, so the
    // chunk's size becomes 28.
    Bytes out;
    putWord(out, LIB3DS_MORPH_TRACK_TAG);
    putDword(out, 0);  // size, set below
    putWord(out, track.flags);
    putDword(out, 0);
    putDword(out, 0);
    putDword(out, static_cast<std::uint32_t>(track.keys.size()));
    for (const MorphKey& key : track.keys) {
        Lib3dsTcb tcb{};
        // Going through the same header code as the other tracks keeps the flag bits in step with
        // the values written below.
        setKeyHeader(tcb, key.frame, key.params);
        putDword(out, static_cast<std::uint32_t>(tcb.frame));
        putWord(out, tcb.flags);
        const float values[] = {tcb.tens, tcb.cont, tcb.bias, tcb.ease_to, tcb.ease_from};
        // Only flagged values are stored. The reader learns from the flags how many floats follow,
        // so an extra or absent one would shift the name and every later key.
        for (int i = 0; i < 5; ++i)
            if (tcb.flags & (1 << i)) putFloat(out, values[i]);
        out.insert(out.end(), key.mesh.begin(), key.mesh.end());
        // No length is stored for the mesh name, so the zero byte is what ends it.
        out.push_back(0);
    }
    setDword(out, 2, static_cast<std::uint32_t>(out.size()));
    return out;
}

// Copies the chunk at `at` of `in` to `out`, passing each child chunk
// (from `first` on) through `child`, and fixes the copied chunk's size.
template <typename ChildCopy>
void copyChunk(const Bytes& in, size_t at, size_t first, Bytes& out, ChildCopy child) {
    // A chunk's size sits 2 bytes after its start and counts its own 6-byte header, so adding it
    // to the start gives the start of the next chunk.
    const size_t end = at + getDword(in, at + 2);
    const size_t start = out.size();
    out.insert(out.end(), in.begin() + at, in.begin() + first);
    // Each step moves on by the child's stored size, so the input must be well formed: a size of 0
    // would never advance. The callback has to append to this same `out`, since the new size is
    // measured from what was added there.
    for (size_t pos = first; pos < end; pos += getDword(in, pos + 2)) child(pos, getWord(in, pos));
    setDword(out, start + 2, static_cast<std::uint32_t>(out.size() - start));
}

void copyWhole(const Bytes& in, size_t at, Bytes& out) {
    out.insert(out.end(), in.begin() + at, in.begin() + at + getDword(in, at + 2));
}

// Appends a MORPH_TRACK_TAG to every object node (by NODE_ID) that has morph
// keys. lib3ds writes NODE_ID first in every node.
Bytes withMorphTracks(const Bytes& in, const std::map<int, Bytes>& morphs) {
    Bytes out;
    // The whole file is one chunk at offset 0 whose children start right after its 6-byte header.
    // Only the keyframer chunk is opened up; the others are copied as they are.
    copyChunk(in, 0, 6, out, [&](size_t top, unsigned topId) {
        if (topId != LIB3DS_KFDATA) return copyWhole(in, top, out);
        copyChunk(in, top, top + 6, out, [&](size_t node, unsigned nodeId) {
            auto morph = morphs.end();
            // The node's first child starts at node + 6, and that child's own header takes 6 more
            // bytes, so the id value is at node + 12.
            if (nodeId == LIB3DS_OBJECT_NODE_TAG && getWord(in, node + 6) == LIB3DS_NODE_ID)
                morph = morphs.find(static_cast<int>(getWord(in, node + 12)));
            if (morph == morphs.end()) return copyWhole(in, node, out);
            const size_t start = out.size();
            copyWhole(in, node, out);
            out.insert(out.end(), morph->second.begin(), morph->second.end());
            // The track becomes the node's last child. A 200-byte node with a 28-byte track is now
            // 228 bytes, and the two enclosing copyChunk calls then add the same 28 to the
            // keyframer chunk and the file chunk.
            setDword(out, start + 2, static_cast<std::uint32_t>(out.size() - start));
        });
    });
    return out;
}

}  // namespace

// ---------------------------------------------------------------- SceneBuilder

Material& SceneBuilder::material(const std::string& name) {
    // Each call appends a new entry, even for a name already in use; nothing is looked up.
    materials_.emplace_back();
    materials_.back().name = name;
    return materials_.back();
}

Mesh& SceneBuilder::mesh(const std::string& name) {
    meshes_.emplace_back();
    meshes_.back().name = name;
    return meshes_.back();
}

Light& SceneBuilder::omni(const std::string& name, Vec3 position, Rgb color) {
    lights_.emplace_back();
    Light& light = lights_.back();
    light.name = name;
    light.position = position;
    light.color = color;
    return light;
}

Light& SceneBuilder::spot(const std::string& name, Vec3 position, Vec3 target) {
    Light& light = omni(name, position);
    light.spot = true;
    light.target = target;
    return light;
}

Camera& SceneBuilder::camera(const std::string& name, Vec3 position, Vec3 target) {
    cameras_.emplace_back();
    Camera& camera = cameras_.back();
    camera.name = name;
    camera.position = position;
    camera.target = target;
    return camera;
}

ObjectNode& SceneBuilder::objectNode(const std::string& mesh, int parent) {
    objectNodes_.emplace_back();
    ObjectNode& node = objectNodes_.back();
    // All node kinds draw from the same counter, so an id names one node in the whole scene and
    // can serve as the parent of any kind.
    node.id = nextId_++;
    node.parent = parent;
    node.name = mesh;
    return node;
}

ObjectNode& SceneBuilder::dummyNode(const std::string& instance, int parent) {
    // The reserved name "$$$DUMMY" marks a node without a mesh. All dummies share it, so the
    // instance name is what tells them apart.
    ObjectNode& node = objectNode("$$$DUMMY", parent);
    node.instance = instance;
    return node;
}

LightNode& SceneBuilder::omniNode(const std::string& light, int parent) {
    lightNodes_.emplace_back();
    LightNode& node = lightNodes_.back();
    node.id = nextId_++;
    node.parent = parent;
    node.name = light;
    return node;
}

LightNode& SceneBuilder::spotNode(const std::string& light, int parent) {
    LightNode& node = omniNode(light, parent);
    node.spot = true;
    // A spot uses two ids, one for the light and one for its target. If the counter stands at 5,
    // the light gets 5, the target 6 and the next node 7.
    node.targetId = nextId_++;
    return node;
}

CameraNode& SceneBuilder::cameraNode(const std::string& camera, int parent) {
    cameraNodes_.emplace_back();
    CameraNode& node = cameraNodes_.back();
    node.id = nextId_++;
    node.parent = parent;
    node.name = camera;
    // The target is a node of its own in the file, so it needs its own id and can have a different
    // parent from the camera.
    node.targetId = nextId_++;
    return node;
}

std::vector<unsigned char> SceneBuilder::bytes() const {
    // Parent links by id: every parent must exist and no chain may loop.
    std::map<int, int> parents;
    for (const ObjectNode& n : objectNodes_) parents[n.id] = n.parent;
    for (const LightNode& n : lightNodes_) {
        parents[n.id] = n.parent;
        if (n.spot) parents[n.targetId] = n.targetParent;
    }
    for (const CameraNode& n : cameraNodes_) {
        parents[n.id] = n.parent;
        parents[n.targetId] = n.targetParent;
    }
    // Follows each node up to its root. A walk without a loop cannot take more steps than there
    // are nodes, so a longer one has gone round. Nodes 3 and 4 that are each other's parent give a
    // map of 2, and the walk ends at step 3. This comes before any lib3ds allocation, so the early
    // return has nothing to free.
    for (const auto& link : parents) {
        int id = link.first;
        for (size_t steps = 0; id != kNoParent; ++steps) {
            auto up = parents.find(id);
            if (up == parents.end() || steps > parents.size()) return {};
            id = up->second;
        }
    }

    Lib3dsFile* file = lib3ds_file_new();
    file->frames = frames;
    file->segment_from = 0;
    file->segment_to = frames;
    // The file takes over each record inserted here and below, and frees it in lib3ds_file_free.
    for (const Material& m : materials_) lib3ds_file_insert_material(file, makeMaterial(m));
    for (const Mesh& m : meshes_) lib3ds_file_insert_mesh(file, makeMesh(m));
    for (const Light& l : lights_) lib3ds_file_insert_light(file, makeLight(l));
    for (const Camera& c : cameras_) lib3ds_file_insert_camera(file, makeCamera(c));

    std::map<int, Bytes> morphs;
    for (const ObjectNode& n : objectNodes_) {
        Lib3dsNode* node = nodeHeader(lib3ds_node_new_object(), n.id, n.parent, n.name);
        Lib3dsObjectData& data = node->data.object;
        copyName(data.instance, n.instance);
        data.pivot[0] = n.pivot.x;
        data.pivot[1] = n.pivot.y;
        data.pivot[2] = n.pivot.z;
        fillTrack(data.pos_track, n.position);
        fillTrack(data.rot_track, n.rotation);
        fillTrack(data.scl_track, n.scale);
        // Morph tracks are set aside by node id and spliced into the finished bytes at the end.
        // Nodes without morph keys get no entry, so an empty map means no splicing is needed.
        if (!n.morph.keys.empty()) morphs[n.id] = morphTrackChunk(n.morph);
        lib3ds_file_insert_node(file, node);
    }
    for (const LightNode& n : lightNodes_) {
        Lib3dsNode* node = nodeHeader(lib3ds_node_new_light(), n.id, n.parent, n.name);
        Lib3dsLightData& data = node->data.light;
        fillTrack(data.pos_track, n.position);
        fillTrack(data.col_track, n.color);
        lib3ds_file_insert_node(file, node);
        // The file holds the node itself, not a copy, so its tracks can still be filled after the
        // insertion as long as that happens before the write.
        if (n.spot) {
            fillTrack(data.hotspot_track, n.hotspot);
            fillTrack(data.falloff_track, n.falloff);
            fillTrack(data.roll_track, n.roll);
            // lib3ds calls the spot's target node a spot node; its writer
            // tags a light node SPOTLIGHT_NODE_TAG when one has its name.
            Lib3dsNode* target = nodeHeader(lib3ds_node_new_spot(), n.targetId, n.targetParent, n.name);
            fillTrack(target->data.spot.pos_track, n.target);
            lib3ds_file_insert_node(file, target);
        }
    }
    for (const CameraNode& n : cameraNodes_) {
        Lib3dsNode* node = nodeHeader(lib3ds_node_new_camera(), n.id, n.parent, n.name);
        Lib3dsCameraData& data = node->data.camera;
        fillTrack(data.pos_track, n.position);
        fillTrack(data.fov_track, n.fov);
        fillTrack(data.roll_track, n.roll);
        // Camera and target share one name; their node types and ids keep them apart.
        Lib3dsNode* target = nodeHeader(lib3ds_node_new_target(), n.targetId, n.targetParent, n.name);
        fillTrack(target->data.target.pos_track, n.target);
        lib3ds_file_insert_node(file, node);
        lib3ds_file_insert_node(file, target);
    }

    MemoryWriter writer;
    Lib3dsIo* io = lib3ds_io_new(&writer, writerError, writerSeek, writerTell, writerRead, writerWrite);
    const bool written = lib3ds_file_write(file, io);
    // The result has to be read from the write before this. The io only points at the writer, so
    // the collected bytes outlive both frees.
    lib3ds_io_free(io);
    lib3ds_file_free(file);
    // A failed write may leave part of a scene in the buffer. An empty result is the one sign of
    // failure to callers, for bad parent links as well.
    if (!written) return {};
    return morphs.empty() ? writer.data : withMorphTracks(writer.data, morphs);
}

bool SceneBuilder::save(const std::string& path) const {
    // The bytes are built before the file is opened, so a scene that cannot be written leaves an
    // existing file at this path untouched.
    const Bytes data = bytes();
    if (data.empty()) return false;
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) return false;
    const bool written = std::fwrite(data.data(), 1, data.size(), out) == data.size();
    // fclose stands first so that the file is closed even after a short write. Its result counts
    // too, as buffered data may fail to reach the disk only at this point.
    return std::fclose(out) == 0 && written;
}

}  // namespace scenebuild
