// Tests of the scene engine over .3ds scenes written by the scene builder:
// what the import makes of each part, its fatal errors, the node hierarchy
// and morphing, and rendering on the offscreen driver.
#include <gtest/gtest.h>

#include <GL/gl.h>
#include <lib3ds/node.h>

#include <cmath>
#include <string>
#include <vector>

#include "app/settings.h"
#include "gfx/gldriver.h"
#include "material/material.h"
#include "scene/engine.h"
#include "scene/kobj.h"
#include "support/offscreen_driver.h"
#include "support/test_util.h"
#include "tools/scene_builder.h"

using namespace qvtest;
using scenebuild::SceneBuilder;
using scenebuild::Vec3;

namespace {

// A box of half-size `h` around `c`, faces wound counter-clockwise seen from
// outside, all in material `material`.
scenebuild::Mesh& addBox(SceneBuilder& scene, const std::string& name, Vec3 c, float h,
                         const std::string& material) {
    // The reference goes back to the caller, who may add to the mesh until the scene is saved.
    scenebuild::Mesh& mesh = scene.mesh(name);
    // Bit 0 of i selects the side in x, bit 1 in y and bit 2 in z. Point 0 is therefore the corner
    // with all the low coordinates, which the morph test reads back as the first vertex.
    for (int i = 0; i < 8; ++i)
        mesh.points.push_back({c.x + (i & 1 ? h : -h), c.y + (i & 2 ? h : -h), c.z + (i & 4 ? h : -h)});
    // The sides in order are -z, +z, -y, +y, -x and +x. Going 0, 2, 3, 1 round the first one gives
    // a normal along -z, out of the box; changing the order of the corners would turn a face
    // inside out.
    const unsigned short quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                        {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    // Both triangles share the diagonal from the first to the third corner, so the first side
    // becomes (0, 2, 3) and (0, 3, 1). Six sides make the 12 faces listed in the material group.
    for (const auto& q : quads) {
        mesh.faces.push_back({q[0], q[1], q[2]});
        mesh.faces.push_back({q[0], q[2], q[3]});
    }
    // An empty name leaves the mesh without a material group. The import test uses this to reach
    // the default material, and the fatal scene without materials needs it too.
    if (!material.empty()) {
        scenebuild::MaterialGroup group;
        group.material = material;
        for (unsigned short f = 0; f < 12; ++f) group.faces.push_back(f);
        mesh.materialGroups.push_back(group);
    }
    return mesh;
}

// A camera looking from -y at the origin, with its node.
void addCamera(SceneBuilder& scene, float nearRange = 1.0f, float farRange = 1000.0f) {
    // Position and target are given twice, on the camera and as keys of its node. The single keys
    // at frame 0 keep the camera still during the animation.
    scenebuild::Camera& camera = scene.camera("Camera01", {0, -50, 0}, {0, 0, 0});
    camera.fov = 30;
    camera.nearRange = nearRange;
    camera.farRange = farRange;
    scenebuild::CameraNode& node = scene.cameraNode("Camera01");
    node.position.keys.push_back({0, {0, -50, 0}, {}});
    node.target.keys.push_back({0, {0, 0, 0}, {}});
    node.fov.keys.push_back({0, 30, {}});
}

// The smallest complete scene: a red box, a camera, an omni light.
void minimalScene(SceneBuilder& scene) {
    // Specular is black so that a highlight under the white light cannot add green or blue. The
    // render test depends on this when it expects the green channel to stay low.
    scenebuild::Material& red = scene.material("Red");
    red.ambient = {1, 0, 0};
    red.diffuse = {1, 0, 0};
    red.specular = {0, 0, 0};
    addBox(scene, "Box01", {0, 0, 0}, 5, "Red");
    scene.objectNode("Box01");
    scene.omni("Omni01", {0, -100, 0}, {1, 1, 1});
    scene.omniNode("Omni01").position.keys.push_back({0, {0, -100, 0}, {}});
    addCamera(scene);
}

// Tests describe a scene in a SceneBuilder, turn it into a player with load(), and then inspect
// the player or draw it and read pixels back. There is no common clean-up: each test deletes its
// own player, and must do so while the driver member still exists.
class Engine : public ::testing::Test {
protected:
    void SetUp() override {
        // The GL driver runs threads of its own: death tests start a fresh
        // process instead of forking this one.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        settings = Settings();
        settings.backFaceCull = false;
    }
    // Saves the builder's present state and imports it, so changes made to the builder afterwards
    // have no effect on the player. The caller owns the result.
    PLAYER_3DS* load(const SceneBuilder& scene, const std::string& path = "DATA/SCENE.3DS") {
        makeDirs("DATA");
        // EXPECT is used here because the ASSERT macros cannot stand in a function that returns a
        // value.
        EXPECT_TRUE(scene.save(path));
        return new (__LINE__, "test") PLAYER_3DS(path.c_str());
    }
    // RGB at (x, y) from the top-left corner of the back buffer.
    static std::array<int, 3> pixel(int x, int y) {
        unsigned char rgba[4];
        glReadBuffer(GL_BACK);
        // GL counts rows from the bottom, so y is turned over: in the 64 pixel buffer, y = 1 reads
        // row 62.
        glReadPixels(x, glDriver->height - 1 - y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        return {rgba[0], rgba[1], rgba[2]};
    }
    static void clear() {
        // Called before renderScene by the tests that read pixels, so that whatever the scene
        // leaves uncovered is exactly black.
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }
    ScopedTempDir dir_;
    OffscreenDriver driver_{64, 64};
};

}  // namespace

TEST_F(Engine, ImportsMaterialsLightsMeshesCamerasAndNodes) {
    SceneBuilder scene;
    minimalScene(scene);
    scenebuild::Material& glass = scene.material("Glass");
    // The material stores transparency while the player stores opacity, so 0.25 must come back as
    // an alpha of 0.75.
    glass.transparency = 0.25f;
    glass.textureMap = "wall.jpg";
    glass.specularMap = "env.jpg";
    glass.additive = true;
    scene.material("Plain");
    scenebuild::Light& spot = scene.spot("Spot01", {0, 0, 10}, {0, 0, 0});
    // Chosen above 90 on purpose: GL takes a spot cutoff from 0 to 90, or 180 for no cone, so the
    // import has to bring 120 down to 90.
    spot.hotspot = 120;
    spot.color = {0.5f, 1, 0};
    spot.attenuate = true;
    spot.outerRange = 250;
    scene.camera("Close", {0, -5, 0}, {0, 0, 0}).nearRange = 0.1f;
    scene.camera("Far", {0, -5, 0}, {0, 0, 0}).nearRange = 5.0f;
    // This box gets neither a material group nor an object node. It counts as a mesh, but not
    // among the object nodes.
    addBox(scene, "Loose", {20, 0, 0}, 1, "");
    // The textures must exist for the preload.
    writeFile("DATA/wall.jpg", "");
    // The scene is written only in load(), so clearing the names now means that Glass is saved
    // without any maps. The reference from the start of the test must still be valid after the
    // other materials were added.
    glass.textureMap.clear();
    glass.specularMap.clear();

    PLAYER_3DS* player = load(scene);
    // The built-in dummy material takes index 0, followed by Red, Glass and Plain.
    ASSERT_EQ(player->materialCount, 4);
    EXPECT_STREQ(player->materials[0]->name, "__DUMMY_DUMMY__");
    Material* red = player->findMaterial("Red");
    ASSERT_NE(red, nullptr);
    EXPECT_NEAR(red->diffuse.x, 1.0f, 0.01f);
    EXPECT_EQ(red->destBlend, static_cast<GLenum>(GL_ONE_MINUS_SRC_ALPHA));
    Material* additive = player->findMaterial("Glass");
    EXPECT_NEAR(additive->alpha, 0.75f, 0.01f);
    EXPECT_EQ(additive->destBlend, static_cast<GLenum>(GL_ONE_MINUS_SRC_COLOR));
    EXPECT_EQ(additive->textured, 0) << "no texture map, no base texture";
    EXPECT_EQ(player->findMaterial("red"), nullptr) << "names compare exactly";

    ASSERT_EQ(player->lightCount, 2);
    EXPECT_STREQ(player->lights[0].name, "Omni01") << "omni lights come first";
    EXPECT_EQ(player->lights[0].kind, kLightOmni);
    const Light* s = player->findLight("Spot01");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->kind, kLightSpot);
    EXPECT_FLOAT_EQ(s->cutoff, 90.0f);
    EXPECT_FLOAT_EQ(s->exponent, 25.0f);
    // Ambient is a tenth of the colour (0.5, 1, 0). The specular values fit its fourth power: 0.5
    // becomes 0.0625 and 1 stays 1.
    EXPECT_NEAR(s->ambient.x, 0.05f, 1e-3f);
    EXPECT_NEAR(s->ambient.y, 0.1f, 1e-3f);
    EXPECT_NEAR(s->specular.x, 0.0625f, 1e-3f);
    EXPECT_NEAR(s->specular.y, 1.0f, 1e-3f);
    EXPECT_FLOAT_EQ(s->attenuation[0], 0.0f);
    // The outer range arrives unchanged in the second entry, and the first drops to 0. Omni01,
    // which does not attenuate, keeps 1 in its first entry.
    EXPECT_FLOAT_EQ(s->attenuation[1], 250.0f);
    EXPECT_FLOAT_EQ(player->lights[0].attenuation[0], 1.0f) << "no DL_ATTENUATE: defaults kept";

    EXPECT_EQ(player->meshCount, 2);
    EXPECT_EQ(player->findMesh("Box01")->material, red);
    EXPECT_EQ(player->findMesh("Loose")->material, player->materials[0]) << "no material group: the default";

    ASSERT_EQ(player->cameraCount, 3);
    EXPECT_EQ(player->currentCamera, &player->cameras[0]);
    // A near plane below 1 is raised to 1, here from 0.1, while the 5 of the other camera is kept.
    EXPECT_FLOAT_EQ(player->findCamera("Close")->nearPlane, 1.0f);
    EXPECT_FLOAT_EQ(player->findCamera("Far")->nearPlane, 5.0f);
    EXPECT_NEAR(player->findCamera("Camera01")->fov, 30.0f, 0.01f);
    // An unknown name leaves no current camera at all instead of keeping the previous one.
    player->selectCamera("Nope");
    EXPECT_EQ(player->currentCamera, nullptr);
    player->selectCamera("Far");
    EXPECT_EQ(player->currentCamera, player->findCamera("Far"));

    EXPECT_EQ(player->objectNodeCount, 1);
    EXPECT_EQ(player->lightNodeCount, 1);
    EXPECT_EQ(player->cameraNodeCount, 1);

    std::string log = readFile("program.log");
    size_t at = 0;
    for (int step : {41, 68, 75, 172, 300, 375, 424}) {
        // Each search starts at the previous hit, so the markers must appear in this order. Once
        // one is missing, the position is npos and the later searches fail as well.
        at = log.find("\n PROGRAM: -- 3ds_loader_debug_[" + std::to_string(step) + "]", at);
        EXPECT_NE(at, std::string::npos) << step;
    }
    delete player;
}

TEST_F(Engine, WritesTheMissingMaterialBlocksBesideTheScene) {
    SceneBuilder scene;
    minimalScene(scene);
    delete load(scene);
    // The text file takes the scene's path with the extension TEX. It receives a block for the
    // dummy material as well as for the scene's own.
    std::string texinfo = readFile("DATA/SCENE.TEX");
    EXPECT_NE(texinfo.find("\"<__DUMMY_DUMMY__>\""), std::string::npos) << texinfo;
    EXPECT_NE(texinfo.find("\"<Red>\""), std::string::npos) << texinfo;
    // A second load finds every block and appends nothing.
    delete load(scene);
    // Comparing the whole text catches a repeated block as well as a changed one.
    EXPECT_EQ(readFile("DATA/SCENE.TEX"), texinfo);
}

TEST_F(Engine, IncompleteScenesAreFatal) {
    struct Case {
        const char* message;
        void (*build)(SceneBuilder&);
    };
    // Each case leaves out one thing and supplies what is checked before it. The scene without
    // cameras also has no camera node, and its message shows that cameras are checked first.
    const Case cases[] = {
        {"PLAYER_3DS::Scene have no materials !",
         [](SceneBuilder& s) {
             addBox(s, "Box01", {0, 0, 0}, 1, "");
             addCamera(s);
         }},
        {"PLAYER_3DS::Scene have no objects!",
         [](SceneBuilder& s) {
             s.material("Red");
             addCamera(s);
         }},
        {"PLAYER_3DS::Scene have no cameras !",
         [](SceneBuilder& s) {
             s.material("Red");
             addBox(s, "Box01", {0, 0, 0}, 1, "Red");
         }},
        {"PLAYER_3DS::No camera nodes on scene !",
         [](SceneBuilder& s) {
             s.material("Red");
             addBox(s, "Box01", {0, 0, 0}, 1, "Red");
             s.camera("Camera01", {0, -5, 0}, {0, 0, 0});
         }},
        {"Null pointer !",  // "$$DUMMY" is an object node and needs a mesh of that name
         [](SceneBuilder& s) {
             minimalScene(s);
             s.objectNode("$$DUMMY");
         }},
    };
    for (const Case& c : cases) {
        // A fresh builder for each case, so that parts of one scene cannot complete the next.
        SceneBuilder scene;
        c.build(scene);
        // The import itself must end the process, so load() runs inside the death check and
        // returns no player to delete.
        EXPECT_EXIT(load(scene), ::testing::ExitedWithCode(1), std::string("ERROR: ") + c.message) << c.message;
    }
}

TEST_F(Engine, DamagedOrMissingFilesAreLoaderErrors) {
    makeDirs("DATA");
    SceneBuilder scene;
    minimalScene(scene);
    ASSERT_TRUE(scene.save("DATA/GOOD.3DS"));
    std::string good = readFile("DATA/GOOD.3DS");
    // Half of a good file still begins like a scene but ends in the middle of its data.
    writeFile("DATA/CUT.3DS", good.substr(0, good.size() / 2));
    // A cut file and a missing one must give the same message. The braces matter: with round
    // brackets the statement would declare a variable called path instead of building a player
    // from it.
    for (const char* path : {"DATA/CUT.3DS", "DATA/NONE.3DS"})
        EXPECT_EXIT(PLAYER_3DS{path}, ::testing::ExitedWithCode(1), "ERROR: PLAYER_3DS::Error in 3ds loader !")
            << path;
}

TEST_F(Engine, ParentsChainThroughObjectsAndDummies) {
    SceneBuilder scene;
    minimalScene(scene);
    scene.material("Grey");
    addBox(scene, "Child", {0, 0, 0}, 1, "Grey");
    addBox(scene, "Root", {0, 0, 0}, 1, "Grey");
    scenebuild::ObjectNode& root = scene.objectNode("Root");
    root.position.keys.push_back({0, {10, 0, 0}, {}});
    // Nodes are linked by id, so a parent has to be added before its children. "Frame" is a dummy
    // and needs no mesh of its own.
    scenebuild::ObjectNode& dummy = scene.dummyNode("Frame", root.id);
    dummy.position.keys.push_back({0, {0, 5, 0}, {}});
    // The scale acts on what hangs below the dummy and not on the dummy's own position, which is
    // why y is expected to stay 5 and not become 10.
    dummy.scale.keys.push_back({0, {2, 2, 2}, {}});
    scenebuild::ObjectNode& child = scene.objectNode("Child", dummy.id);
    child.position.keys.push_back({0, {0, 0, 1}, {}});

    PLAYER_3DS* player = load(scene);
    EXPECT_EQ(player->dummyNodeCount, 1);
    // World matrices are worked out here from the keys and the parents, so they are read only
    // after this call.
    player->updateScene(0.0f);
    const Matrix& world = player->findMesh("Child")->worldMatrix;
    // The child sits 1 up inside a dummy scaled by 2, 5 along y, inside a
    // root 10 along x.
    EXPECT_NEAR(world.xw, 10.0f, 1e-4f);
    // The child's local (0, 0, 1) is doubled to (0, 0, 2), then moved by (0, 5, 0) and by (10, 0,
    // 0), which gives (10, 5, 2).
    EXPECT_NEAR(world.yw, 5.0f, 1e-4f);
    EXPECT_NEAR(world.zw, 2.0f, 1e-4f);
    // The child also inherits the scale itself, not only the longer offset.
    EXPECT_NEAR(world.xx, 2.0f, 1e-4f);
    delete player;
}

TEST_F(Engine, TwoParentsOfOneNameAreFatal) {
    SceneBuilder scene;
    minimalScene(scene);
    addBox(scene, "Twin", {0, 0, 0}, 1, "Red");
    addBox(scene, "Kid", {0, 0, 0}, 1, "Red");
    scenebuild::ObjectNode& twin = scene.objectNode("Twin");
    // A second node on the same mesh. Kid refers to one of them by id, but the player looks
    // parents up by name and finds both.
    scene.objectNode("Twin");
    scene.objectNode("Kid", twin.id);
    PLAYER_3DS* player = load(scene);
    // The import accepts the scene, and only the update is fatal. That happens in the child
    // process, so the player here is still whole and can be deleted.
    EXPECT_EXIT(player->updateScene(0.0f), ::testing::ExitedWithCode(1),
                "ERROR: More than one parent found ! \\(objects\\) ");
    delete player;
}

TEST_F(Engine, MorphsBetweenTheMeshesOfItsKeys) {
    SceneBuilder scene;
    minimalScene(scene);
    scene.material("Grey");
    // Half-sizes 1, 2 and 3 put the first vertex at x = -1, -2 and -3, so one coordinate tells
    // which shape is showing.
    for (int i = 0; i < 3; ++i) addBox(scene, "Shape" + std::to_string(i), {0, 0, 0}, 1.0f + i, "Grey");
    addBox(scene, "Blob", {0, 0, 0}, 1, "Grey");
    // The shapes need object nodes of their own, since a morph key naming a mesh without a node is
    // fatal.
    for (int i = 0; i < 3; ++i) scene.objectNode("Shape" + std::to_string(i));
    scenebuild::ObjectNode& blob = scene.objectNode("Blob");
    // Keys at frames 0, 10 and 20, in the order of the shapes.
    for (int i = 0; i < 3; ++i) blob.morph.keys.push_back({i * 10, "Shape" + std::to_string(i), {}});

    PLAYER_3DS* player = load(scene);
    ObjectNode* node = nullptr;
    // The name is reached through the node's file record, so the list is searched by hand.
    for (int i = 0; i < player->objectNodeCount; ++i)
        if (std::string(player->objectNodes[i]->record->name) == "Blob") node = player->objectNodes[i];
    ASSERT_NE(node, nullptr);
    ASSERT_EQ(node->morphing, 1);
    struct Case {
        float frame;
        const char* source;
        const char* target;
        float corner;  // x of the blended first vertex
    };
    // On the first key, on the last one and beyond it there is nothing to blend, so source and
    // target are the same shape. Blob's own box has half-size 1, so -3 proves that its vertices
    // were replaced.
    for (const Case& c : {Case{0, "Shape0", "Shape0", -1.0f}, Case{20, "Shape2", "Shape2", -3.0f},
                          Case{50, "Shape2", "Shape2", -3.0f}}) {
        player->updateScene(c.frame);
        EXPECT_STREQ(node->morphSource, c.source) << c.frame;
        EXPECT_STREQ(node->morphTarget, c.target) << c.frame;
        EXPECT_NEAR(player->findMesh("Blob")->vertices[0], c.corner, 1e-4f) << c.frame;
    }
    // Halfway between the keys at 0 and 10. The fraction is only required to lie strictly between
    // 0 and 1, which leaves the course of the blend open.
    player->updateScene(5.0f);
    EXPECT_STREQ(node->morphSource, "Shape0");
    EXPECT_STREQ(node->morphTarget, "Shape1");
    EXPECT_GT(node->morphFraction, 0.0f);
    EXPECT_LT(node->morphFraction, 1.0f);
    delete player;
}

TEST_F(Engine, RendersALitBoxFromItsCamera) {
    SceneBuilder scene;
    minimalScene(scene);
    PLAYER_3DS* player = load(scene);
    // The update must come before the drawing, as it puts camera and objects where the keys say.
    player->updateScene(0.0f);
    clear();
    player->renderScene();
    // The front of the box is 10 wide and 45 away. A view of 30 degrees is about 24 wide there, so
    // the box reaches some 13 pixels from the centre and leaves the corner free.
    auto centre = pixel(32, 32);
    EXPECT_GT(centre[0], 150) << "lit red box in the middle";
    EXPECT_LT(centre[1], 40);
    EXPECT_EQ(pixel(1, 1), (std::array<int, 3>{0, 0, 0})) << "background at the corner";
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    delete player;
}

TEST_F(Engine, CullsBeyondTheFarPlaneAndFogsWithDistance) {
    SceneBuilder scene;
    minimalScene(scene);
    PLAYER_3DS* player = load(scene);
    player->updateScene(0.0f);

    // Changed on the camera after the update; renderScene has to use the new value.
    player->currentCamera->farPlane = 20.0f;  // the box is 45 away
    clear();
    player->renderScene();
    EXPECT_EQ(pixel(32, 32), (std::array<int, 3>{0, 0, 0}));
    // A culled object stays in the draw list, marked as not visible and with a distance of -1.
    EXPECT_EQ(player->drawList[0].visible, 0);
    EXPECT_FLOAT_EQ(player->drawList[0].sortDistance, -1.0f);

    // The far plane goes back first, otherwise the box would still be culled and there would be
    // nothing to fog.
    player->currentCamera->farPlane = 1000.0f;
    // Fog starts at 1 and is complete at 10, in pure green. The box at 45 must lose its red
    // altogether.
    player->setFog(1.0f, 10.0f, 0.0f, 1.0f, 0.0f);  // everything past 10 is fog
    clear();
    player->renderScene();
    auto fogged = pixel(32, 32);
    EXPECT_LT(fogged[0], 10);
    EXPECT_GT(fogged[1], 245);
    EXPECT_FALSE(glIsEnabled(GL_FOG)) << "fog is switched off after the scene";
    delete player;
}

TEST_F(Engine, TransparentMeshesAreDrawnFarthestFirst) {
    SceneBuilder scene;
    scenebuild::Material& red = scene.material("RedGlass");
    red.ambient = red.diffuse = {1, 0, 0};
    red.transparency = 0.5f;
    scenebuild::Material& blue = scene.material("BlueGlass");
    blue.ambient = blue.diffuse = {0, 0, 1};
    blue.transparency = 0.5f;
    // The nearer box is added first, so the order in the draw list can only come from sorting.
    // Their front sides are 37 and 57 away from the camera.
    addBox(scene, "Near", {0, -10, 0}, 3, "RedGlass");
    addBox(scene, "Far", {0, 10, 0}, 3, "BlueGlass");
    scene.objectNode("Near");
    scene.objectNode("Far");
    addCamera(scene);
    PLAYER_3DS* player = load(scene);
    player->updateScene(0.0f);
    // The scene adds no lights, so this only switches off any that the player itself may hold.
    for (int i = 0; i < player->lightCount; ++i) player->lights[i].disabled = 1;
    clear();
    player->renderScene();
    EXPECT_STREQ(player->drawList[0].mesh->name, "Far");
    EXPECT_STREQ(player->drawList[1].mesh->name, "Near");
    auto mixed = pixel(32, 32);
    // Taking one layer of each at half opacity, blue leaves 0.5 and the red over it halves that to
    // 0.25 while adding 0.5 of its own. The opposite order would leave more blue than red.
    EXPECT_GT(mixed[0], mixed[2]) << "the near red glass is blended last, over the blue";
    EXPECT_GT(mixed[2], 0);
    delete player;
}

TEST_F(Engine, TheDrawListSortKeepsEntriesOfEqualOrderAsTheyWere) {
    // Many entries (beyond what a C library sorts on its stack), one
    // material: a sort that moved any of them would change which of two
    // coplanar surfaces wins the depth test from one C library to another.
    SceneBuilder scene;
    minimalScene(scene);
    PLAYER_3DS* player = load(scene);
    Matrix identity;
    matIdentity(identity);
    // Material, matrix and bounds are the same for all the added objects, and Box01 is centred on
    // the origin too, so the sort has no reason to prefer any of them.
    Material* shared = player->meshes[0]->material;
    std::vector<MeshObject*> added;
    for (int i = 0; i < 100; ++i) {
        std::string name = "Effect" + std::to_string(i);
        added.push_back(player->addObject(shared, name.c_str(), identity, {-1, -1, -1}, {1, 1, 1}, [](MeshObject*) {}));
    }
    player->updateScene(0.0f);
    player->renderScene();
    ASSERT_EQ(player->meshCount, 101);
    EXPECT_STREQ(player->drawList[0].mesh->name, "Box01");
    // Box01 takes entry 0, so the added objects are expected one place further on, in the order in
    // which they were added.
    for (int i = 0; i < 100; ++i) EXPECT_EQ(player->drawList[i + 1].mesh, added[i]) << i;
    delete player;
}

TEST_F(Engine, CustomObjectsJoinTheScene) {
    SceneBuilder scene;
    minimalScene(scene);
    PLAYER_3DS* player = load(scene);
    Matrix identity;
    matIdentity(identity);
    Material* data = player->materials[0];
    MeshObject* object = player->addObject(data, "Effect", identity, {-1, -1, -1}, {1, 1, 1}, [](MeshObject*) {});
    EXPECT_EQ(player->meshCount, 2);
    EXPECT_EQ(player->findMesh("Effect"), object);
    // The object is in the draw list as soon as it is added, before any update or frame.
    EXPECT_EQ(player->drawList[1].mesh, object);
    // Names must be unique among meshes, imported ones included: "Box01" came from the file.
    EXPECT_EXIT(player->addObject(data, "Box01", identity, {-1, -1, -1}, {1, 1, 1}, [](MeshObject*) {}),
                ::testing::ExitedWithCode(1), "ERROR: PLAYER_3DS::Object with this name already exist on scene !");
    delete player;
}

TEST_F(Engine, EnabledLightsTakeConsecutiveGlLights) {
    SceneBuilder scene;
    minimalScene(scene);
    scene.omni("Omni02", {0, 0, 100}, {0, 1, 0});
    scene.omni("Omni03", {100, 0, 0}, {0, 0, 1});
    // Position and target are equal, so the direction is a zero vector, which cannot be brought to
    // length 1.
    scenebuild::Light& spot = scene.spot("Spot01", {5, 5, 5}, {5, 5, 5});  // aims at itself
    spot.color = {1, 1, 0};
    PLAYER_3DS* player = load(scene);
    // With the first light off, the others must close the gap: Omni02 moves to light 0, Omni03 to
    // light 1 and the spot to light 2, while light 3 stays off.
    player->findLight("Omni01")->disabled = 1;
    player->beginScenePass();
    EXPECT_TRUE(glIsEnabled(GL_LIGHTING));
    struct Case {
        GLenum light;
        bool enabled;
        float green, blue;
    };
    for (const Case& c : {Case{GL_LIGHT0, true, 1, 0}, Case{GL_LIGHT1, true, 0, 1}, Case{GL_LIGHT2, true, 1, 0},
                          Case{GL_LIGHT3, false, 0, 0}}) {
        EXPECT_EQ(glIsEnabled(c.light), c.enabled) << c.light - GL_LIGHT0;
        if (!c.enabled) continue;
        GLfloat diffuse[4];
        glGetLightfv(c.light, GL_DIFFUSE, diffuse);
        EXPECT_NEAR(diffuse[1], c.green, 1e-3f) << c.light - GL_LIGHT0;
        EXPECT_NEAR(diffuse[2], c.blue, 1e-3f) << c.light - GL_LIGHT0;
    }
    GLfloat position[4], direction[3];
    // In GL a w of 0 makes the position a direction, with no distance to the light.
    glGetLightfv(GL_LIGHT0, GL_POSITION, position);
    EXPECT_FLOAT_EQ(position[3], 0.0f) << "an omni light shines from a direction";
    glGetLightfv(GL_LIGHT2, GL_SPOT_DIRECTION, direction);
    EXPECT_FLOAT_EQ(direction[0], 0.0f) << "a spot aiming at its own position has no direction";
    // GL's own default direction is (0, 0, -1), so a z of 0 shows that the zero vector was really
    // passed on.
    EXPECT_FLOAT_EQ(direction[2], 0.0f);
    delete player;
}

TEST_F(Engine, ASceneWithoutLightsIsLitFromTheViewer) {
    SceneBuilder scene;
    scene.material("Red");
    addBox(scene, "Box01", {0, 0, 0}, 5, "Red");
    scene.objectNode("Box01");
    addCamera(scene);
    PLAYER_3DS* player = load(scene);
    player->beginScenePass();
    EXPECT_TRUE(glIsEnabled(GL_LIGHT0));
    EXPECT_FALSE(glIsEnabled(GL_LIGHT1));
    GLfloat position[4], cutoff;
    // GL returns the position in eye coordinates, so the result does not depend on where the
    // camera stands.
    glGetLightfv(GL_LIGHT0, GL_POSITION, position);
    glGetLightfv(GL_LIGHT0, GL_SPOT_CUTOFF, &cutoff);
    EXPECT_FLOAT_EQ(position[2], 1.0f) << "(0, 0, 1) in eye coordinates";
    // A w of 1 makes this a light at a point, unlike the omni lights of a scene, which have 0.
    EXPECT_FLOAT_EQ(position[3], 1.0f);
    // 180 is GL's value for a light that shines in all directions.
    EXPECT_FLOAT_EQ(cutoff, 180.0f);
    delete player;
}

TEST_F(Engine, NodesThatNameWhatTheSceneLacksAreFatal) {
    struct Case {
        const char* message;
        void (*build)(SceneBuilder&);
    };
    // The messages serve as regular expressions, so their brackets are escaped.
    const Case cases[] = {
        {"Parent not found ! \\(objects\\)",  // an object under a light node
         [](SceneBuilder& s) {
             minimalScene(s);
             addBox(s, "Kid", {0, 0, 0}, 1, "Red");
             scenebuild::LightNode& lamp = s.omniNode("Omni01");
             s.objectNode("Kid", lamp.id);
         }},
        {"More than one parent found ! \\(dummys\\) ",
         [](SceneBuilder& s) {
             // Parents found among dummies are checked for repeated names as well, with a message
             // of their own.
             minimalScene(s);
             addBox(s, "Kid", {0, 0, 0}, 1, "Red");
             scenebuild::ObjectNode& frame = s.dummyNode("Frame");
             s.dummyNode("Frame");
             s.objectNode("Kid", frame.id);
         }},
        {"No morph source/target !",
         [](SceneBuilder& s) {
             minimalScene(s);
             addBox(s, "Blob", {0, 0, 0}, 1, "Red");
             addBox(s, "Shape", {0, 0, 0}, 2, "Red");  // a mesh without an object node
             // A morph key on Blob names a mesh that exists but has no node. The player needs the
             // node and not only the mesh.
             s.objectNode("Blob").morph.keys.push_back({0, "Shape", {}});
         }},
        {"Null pointer !",  // a light node without its light
         [](SceneBuilder& s) {
             minimalScene(s);
             s.omniNode("Ghost");
         }},
        {"Null pointer !",  // a camera node without its camera
         [](SceneBuilder& s) {
             minimalScene(s);
             s.cameraNode("Ghost");
         }},
    };
    for (const Case& c : cases) {
        SceneBuilder scene;
        c.build(scene);
        // Load and update both run in the child, so a case passes whichever of the two steps finds
        // the mistake.
        EXPECT_EXIT(
            {
                PLAYER_3DS* player = load(scene);
                player->updateScene(0.0f);
            },
            ::testing::ExitedWithCode(1), std::string("ERROR: ") + c.message)
            << c.message;
    }
}
