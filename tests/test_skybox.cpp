// Tests of the sky box on the offscreen driver: where each face picture
// shows and which way up, the order the faces are drawn in, the cloud
// sphere and its texture coordinates, the cloud drift, and the registry
// drawing the sky first with the camera's turn but not its position.
#include <gtest/gtest.h>

#include <GL/gl.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "app/settings.h"
#include "effects/efx0.h"
#include "effects/skybox.h"
#include "gfx/gldriver.h"
#include "support/image_fixtures.h"
#include "support/offscreen_driver.h"
#include "support/scratch_test.h"
#include "tools/scene_builder.h"

using namespace qvtest;

namespace {

constexpr int kWidth = 64;
constexpr int kHeight = 48;

// Face picture `face`: 16 x 16, its top half (60 + 30 x face, 200, 0) and its
// bottom half (60 + 30 x face, 0, 200), so the red tells the face and green
// or blue the half.
std::string facePicture(int face) {
    PngLayout png;
    png.width = 16;
    png.height = 16;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            png.rows.push_back(static_cast<std::uint8_t>(60 + 30 * face));
            png.rows.push_back(y < 8 ? 200 : 0);
            png.rows.push_back(y < 8 ? 0 : 200);
        }
    return pngFile(png);
}

// A cloud picture of soft white stripes.
std::string cloudPicture() {
    PngLayout png;
    png.width = 32;
    png.height = 32;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            for (int c = 0; c < 3; ++c)
                png.rows.push_back(static_cast<std::uint8_t>(127.5f + 127.5f * std::sin((x + 2 * y) * 0.39f)));
    return pngFile(png);
}

void writePictures() {
    for (int i = 0; i < kSkyFaceCount; ++i) writeFile("face" + std::to_string(i) + ".png", facePicture(i));
    writeFile("clouds.png", cloudPicture());
}

int faceOf(int red) { return (red - 60 + 15) / 30; }

struct Rgb {
    int r, g, b;
};

// The colour at window position (x, y), from the bottom-left corner.
Rgb pixel(int x, int y) {
    unsigned char rgba[4];
    glReadBuffer(GL_BACK);
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    return {rgba[0], rgba[1], rgba[2]};
}

std::vector<unsigned char> frame() {
    std::vector<unsigned char> rgba(4 * kWidth * kHeight);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    return rgba;
}

class Sky : public ScratchTest {
protected:
    void SetUp() override {
        settings = Settings();
        settings.backFaceCull = true;  // the faces must face the viewer
        writePictures();
        ScratchTest::SetUp();
    }

    static SkyBox* create(bool withClouds) {
        const char* const faces[kSkyFaceCount] = {"face0.png", "face1.png", "face2.png",
                                                  "face3.png", "face4.png", "face5.png"};
        return new (__LINE__, "test") SkyBox(faces, withClouds ? "clouds.png" : nullptr);
    }
    static void draw(SkyBox& sky, const Vector3& direction, const Vector3& up) {
        glViewport(0, 0, kWidth, kHeight);
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        sky.draw(direction, up, 1);
    }

    OffscreenDriver driver_{kWidth, kHeight};
};

TEST_F(Sky, EachFaceShowsItsPictureUprightAroundTheViewer) {
    SkyBox* sky = create(false);
    struct Case {
        Vector3 direction;
        Vector3 up;
        int face;
        bool side;
    };
    const Case cases[] = {
        {{0, -1, 0}, {0, 0, 1}, 0, true}, {{-1, 0, 0}, {0, 0, 1}, 1, true}, {{0, 1, 0}, {0, 0, 1}, 2, true},
        {{3, 0, 0}, {0, 0, 1}, 3, true},  {{0, 0, 1}, {0, 1, 0}, 4, false}, {{0, 0, -1}, {0, 1, 0}, 5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("Stex" + std::to_string(c.face));
        draw(*sky, c.direction, c.up);
        Rgb upper = pixel(kWidth / 2, kHeight - 12);
        Rgb lower = pixel(kWidth / 2, 12);
        EXPECT_EQ(faceOf(upper.r), c.face) << upper.r;
        EXPECT_EQ(faceOf(lower.r), c.face) << lower.r;
        if (c.side) {
            EXPECT_GT(upper.g, 150) << "the picture's top is up";
            EXPECT_GT(lower.b, 150);
        }
    }
    EXPECT_EQ(glIsEnabled(GL_DEPTH_TEST), GL_FALSE);

    // Looking into the edge where "Stex0" meets "Stex3": the seam down the
    // middle mixes the two pictures and is no darker than either.
    draw(*sky, {1, -1, 0}, {0, 0, 1});
    for (int x = kWidth / 2 - 2; x <= kWidth / 2 + 2; ++x)
        EXPECT_GE(pixel(x, kHeight - 12).r, 58) << "column " << x;
    delete sky;
}

// Where a face lies on the screen, as the direction (degrees) from the
// screen centre to the projection of its middle.
struct FaceDirection {
    int face;
    float degrees;
};

// The faces drawn into a feedback buffer, in drawing order (repeats merged):
// each polygon (a clipped triangle) is named by the face whose direction is
// nearest to that of its centre.
std::vector<int> drawnFaces(SkyBox& sky, const Vector3& direction, const FaceDirection (&seen)[3]) {
    glViewport(0, 0, kWidth, kHeight);
    glDriver->applyDefaultState();
    std::vector<GLfloat> buffer(8192);
    glFeedbackBuffer(static_cast<GLsizei>(buffer.size()), GL_3D, buffer.data());
    glRenderMode(GL_FEEDBACK);
    sky.draw(direction, {0, 0, 1}, 0);
    int values = glRenderMode(GL_RENDER);
    std::vector<int> faces;
    for (int i = 0; i < values;) {
        EXPECT_EQ(buffer[i], static_cast<GLfloat>(GL_POLYGON_TOKEN));
        int corners = static_cast<int>(buffer[i + 1]);
        float x = -kWidth / 2.0f, y = -kHeight / 2.0f;
        for (int k = 0; k < corners; ++k) {
            x += buffer[i + 2 + 3 * k] / corners;
            y += buffer[i + 3 + 3 * k] / corners;
        }
        float degrees = std::atan2(y, x) * 180.0f / 3.14159265f;
        int nearest = 0;
        float best = 360.0f;
        for (int k = 0; k < 3; ++k) {
            float apart = std::fabs(std::remainder(degrees - seen[k].degrees, 360.0f));
            if (apart < best) {
                best = apart;
                nearest = seen[k].face;
            }
        }
        if (faces.empty() || faces.back() != nearest) faces.push_back(nearest);
        i += 2 + 3 * corners;
    }
    return faces;
}

TEST_F(Sky, FacesAreDrawnInTheOrderZeroTwoOneThreeFourFive) {
    SkyBox* sky = create(false);
    // Looking up into the corner (100, -100, 100): "Stex4" above, "Stex0"
    // to the lower right, "Stex3" to the lower left.
    EXPECT_EQ(drawnFaces(*sky, {1, -1, 1}, {{4, 90}, {0, -30}, {3, 210}}), (std::vector<int>{0, 3, 4}));
    // Looking down into the corner (-100, 100, -100): "Stex2" to the upper
    // right, "Stex1" to the upper left, "Stex5" below.
    EXPECT_EQ(drawnFaces(*sky, {-1, 1, -1}, {{2, 30}, {1, 150}, {5, -90}}), (std::vector<int>{2, 1, 5}));
    delete sky;
}

TEST_F(Sky, TheCloudSphereIsClosedAndMappedFromAbove) {
    const CloudSphere& sphere = cloudSphere();
    EXPECT_EQ(&sphere, &cloudSphere()) << "one table for the program";
    EXPECT_EQ(kCloudTriangleCount, 224);
    for (int i = 0; i < kCloudVertexCount; ++i) {
        const Vector3& v = sphere.vertices[i];
        float length = std::sqrt(vecDot(v, v));
        ASSERT_NEAR(length, 100.0f, 1e-3f) << i;
        EXPECT_FLOAT_EQ(sphere.texCoords[i][0], v.x / length) << i;
        EXPECT_FLOAT_EQ(sphere.texCoords[i][1], v.y / length) << i;
    }
    // The first segment of the first ring below the pole points to +y.
    const Vector3& first = sphere.vertices[kCloudSegments + 1];
    EXPECT_NEAR(first.x, 0.0f, 1e-4f);
    EXPECT_GT(first.y, 0.0f);
    EXPECT_NEAR(first.z, 100.0f * std::cos(3.14159265f / 8), 1e-3f);

    // Every triangle has three distinct corners and faces the centre; every
    // edge (by position, the seam and pole repeats taken together) is shared
    // by exactly two triangles, so the sphere has no hole.
    auto spot = [&sphere](int i) {
        const Vector3& v = sphere.vertices[i];
        return std::make_tuple(std::lround(v.x * 100), std::lround(v.y * 100), std::lround(v.z * 100));
    };
    std::map<std::tuple<decltype(spot(0)), decltype(spot(0))>, int> edges;
    for (const auto& t : sphere.triangles) {
        const Vector3 &a = sphere.vertices[t[0]], &b = sphere.vertices[t[1]], &c = sphere.vertices[t[2]];
        Vector3 normal = vecCross(b - a, c - a);
        ASSERT_GT(vecDot(normal, normal), 1e-3f) << "degenerate";
        EXPECT_LT(vecDot(normal, a + b + c), 0.0f) << "faces the centre";
        for (int k = 0; k < 3; ++k) {
            auto from = spot(t[k]), to = spot(t[(k + 1) % 3]);
            ++edges[from < to ? std::make_tuple(from, to) : std::make_tuple(to, from)];
        }
    }
    for (const auto& edge : edges) EXPECT_EQ(edge.second, 2);
    EXPECT_EQ(edges.size(), 3u * kCloudTriangleCount / 2);
}

TEST_F(Sky, CloudsDriftWithTimeWhileTheFacesStayPut) {
    SkyBox* clear = create(false);
    SkyBox* cloudy = create(true);
    const Vector3 up{0, 0, 1};
    const Vector3 north{0, 1, 0.3f};  // the clouds above the horizon
    for (SkyBox* sky : {clear, cloudy}) {
        sky->setTime(0);
        draw(*sky, north, up);
        std::vector<unsigned char> first = frame();
        draw(*sky, north, up);
        EXPECT_EQ(frame(), first) << "the same time draws the same sky";
        sky->setTime(20);
        EXPECT_EQ(sky->cloudAngle, 20.0f);
        EXPECT_EQ(sky->materialTime, 20.0f);
        draw(*sky, north, up);
        EXPECT_EQ(frame() != first, sky == cloudy);
    }
    // The clouds add light to the faces below them.
    cloudy->setTime(0);
    draw(*cloudy, north, up);
    int brighter = 0;
    std::vector<unsigned char> withClouds = frame();
    draw(*clear, north, up);
    std::vector<unsigned char> without = frame();
    for (size_t i = 0; i < without.size(); i += 4) brighter += withClouds[i + 1] > without[i + 1] + 20;
    EXPECT_GT(brighter, kWidth * kHeight / 8);
    // The drift is left on the texture matrix.
    cloudy->setTime(30);
    draw(*cloudy, north, up);
    GLint mode = 0;
    glGetIntegerv(GL_MATRIX_MODE, &mode);
    EXPECT_EQ(mode, GL_TEXTURE);
    GLfloat drift[16];
    glGetFloatv(GL_TEXTURE_MATRIX, drift);
    EXPECT_NE(drift[0], 1.0f) << "turned";
    EXPECT_NE(drift[12], 0.0f) << "moved";
    delete clear;
    delete cloudy;
}

// ---------------------------------------------------------------- registry

// "DATA/SKY.3DS": a grey box at the origin; Camera01 goes from (0, -50, 0)
// to (0, -50, 20) looking straight ahead (+y) all the time.
void writeScene() {
    scenebuild::SceneBuilder scene;
    scenebuild::Material& grey = scene.material("Grey");
    grey.ambient = {0.5f, 0.5f, 0.5f};
    grey.diffuse = {0.5f, 0.5f, 0.5f};
    scenebuild::Mesh& box = scene.mesh("Box");
    for (int i = 0; i < 8; ++i) box.points.push_back({i & 1 ? 4.0f : -4.0f, i & 2 ? 4.0f : -4.0f, i & 4 ? 4.0f : -4.0f});
    const unsigned short quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                        {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    for (const auto& q : quads) {
        box.faces.push_back({q[0], q[1], q[2]});
        box.faces.push_back({q[0], q[2], q[3]});
    }
    box.materialGroups.push_back({"Grey", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}});
    scene.objectNode("Box");
    scene.omni("Omni01", {0, -100, 50});
    scene.omniNode("Omni01").position.keys.push_back({0, {0, -100, 50}, {}});
    scenebuild::Camera& camera = scene.camera("Camera01", {0, -50, 0}, {0, 0, 0});
    camera.fov = 45;
    camera.nearRange = 1;
    camera.farRange = 1000;
    scenebuild::CameraNode& node = scene.cameraNode("Camera01");
    node.position.keys = {{0, {0, -50, 0}, {}}, {100, {0, -50, 20}, {}}};
    node.target.keys = {{0, {0, 0, 0}, {}}, {100, {0, 0, 20}, {}}};
    node.fov.keys.push_back({0, 45, {}});
    makeDirs("DATA");
    ASSERT_TRUE(scene.save("DATA/SKY.3DS"));
}

TEST_F(Sky, TheRegistryDrawsTheSkyFirstWithTheCamerasTurnOnly) {
    writeScene();
    std::string script =
        "{ \"classname\" \"<engine>\" \"filename\" \"<DATA/SKY.3DS>\" \"frameloop\" \"<150>\" }\n"
        "{ \"classname\" \"<SkyBox>\" \"Stex0\" \"<face0.png>\" \"Stex1\" \"<face1.png>\" \"Stex2\" \"<face2.png>\" "
        "\"Stex3\" \"<face3.png>\" \"Stex4\" \"<face4.png>\" \"Stex5\" \"<face5.png>\" }\n";
    writeFile("sky.scn", script);
    EffectRegistry::loadScene("sky.scn");
    SceneContext& c = EffectRegistry::context();

    EffectRegistry::renderFrame(1.0f, 0.0f);
    std::vector<unsigned char> start = frame();
    Rgb box = pixel(kWidth / 2, kHeight / 2);
    EXPECT_EQ(box.r, box.g) << "the box is drawn over the sky";
    EXPECT_EQ(faceOf(pixel(2, kHeight - 2).r), 2) << "looking along +y: Stex2 all around";

    // Frame 250 is scene time 100: the camera has risen by 20, the box has
    // sunk on the screen, the sky away from it is the same.
    EffectRegistry::renderFrame(1.0f, 250.0f);
    EXPECT_EQ(c.skyBox->cloudAngle, 100.0f);
    EXPECT_EQ(c.skyBox->materialTime, 100.0f);
    std::vector<unsigned char> later = frame();
    EXPECT_NE(later, start);
    const size_t skyRows = 4 * kWidth * 8;  // the top eight rows
    EXPECT_TRUE(std::equal(later.end() - skyRows, later.end(), start.end() - skyRows));
    EffectRegistry::destroyScene();
}

}  // namespace
