// Sky box: six textured faces of a cube around the viewer and an optional
// drifting cloud layer, drawn before a scene with the camera's rotation only.
#include "effects/skybox.h"

#include <GL/gl.h>
#include <GL/glu.h>

#include <cmath>

#include "gfx/gldriver.h"
#include "material/material.h"

namespace {

constexpr const char* kModule = "skybox";
constexpr float kPi = 3.14159265358979f;

// One face of the cube (half-size 100, z up): corners with their texture
// coordinates and two triangles of corner numbers.
struct SkyFace {
    Vector3 corners[4];
    float texCoords[4][2];
    int triangles[2][3];
};

// In key order, "Stex0" to "Stex5". Seen from the centre every triangle
// winds counter-clockwise, and the top of each side picture is at z = +100.
const SkyFace kFaces[kSkyFaceCount] = {
    // "Stex0": y = -100
    {{{-100, -100, -100}, {100, -100, -100}, {-100, -100, 100}, {100, -100, 100}},
     {{0, 1}, {1, 1}, {0, 0}, {1, 0}},
     {{1, 0, 3}, {2, 3, 0}}},
    // "Stex1": x = -100
    {{{-100, 100, -100}, {-100, 100, 100}, {-100, -100, -100}, {-100, -100, 100}},
     {{0, 1}, {0, 0}, {1, 1}, {1, 0}},
     {{0, 1, 2}, {3, 2, 1}}},
    // "Stex2": y = +100
    {{{-100, 100, -100}, {100, 100, -100}, {-100, 100, 100}, {100, 100, 100}},
     {{1, 1}, {0, 1}, {1, 0}, {0, 0}},
     {{2, 0, 3}, {1, 3, 0}}},
    // "Stex3": x = +100
    {{{100, 100, -100}, {100, 100, 100}, {100, -100, -100}, {100, -100, 100}},
     {{1, 1}, {1, 0}, {0, 1}, {0, 0}},
     {{1, 0, 3}, {2, 3, 0}}},
    // "Stex4": z = +100
    {{{-100, 100, 100}, {100, 100, 100}, {-100, -100, 100}, {100, -100, 100}},
     {{0, 0}, {1, 0}, {0, 1}, {1, 1}},
     {{0, 1, 2}, {3, 2, 1}}},
    // "Stex5": z = -100
    {{{-100, 100, -100}, {100, 100, -100}, {-100, -100, -100}, {100, -100, -100}},
     {{0, 1}, {1, 1}, {0, 0}, {1, 0}},
     {{1, 0, 3}, {2, 3, 0}}},
};

// The faces' drawing order, by key number.
constexpr int kDrawOrder[kSkyFaceCount] = {0, 2, 1, 3, 4, 5};

// The cloud sphere is flattened into an ellipsoid inside the cube.
constexpr Vector3 kCloudScale = {0.75f, 0.75f, 0.33f};

// Not yet preloaded.
Material* createMaterial(const char* picture, int repeat, GLenum destBlend, int alphaCalc) {
    auto* material = new (__LINE__, kModule) Material;
    if (!material) fatalError(__LINE__, kModule, "Null pointer !");
    material->setPicture(picture, repeat, destBlend, alphaCalc);
    return material;
}

// The faces meet edge to edge: their pictures clamp to the edge texels, so
// filtering along a seam never reaches the texture border (black).
void clampToEdge(const Material& face) {
    const GLuint* textures = face.baseAnimated ? face.baseFrames : &face.baseTexture;
    int count = face.baseAnimated ? face.baseFrameCount : 1;
    for (int i = 0; i < count; ++i) {
        glBindTexture(GL_TEXTURE_2D, textures[i]);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }
}

void releaseMaterial(Material* material) {
    if (!material) return;
    material->release();
    delete material;
}

Vector3 unitOrZero(const Vector3& v) {
    float length = std::sqrt(vecDot(v, v));
    return length > 0.0f ? v * (1.0f / length) : Vector3{0.0f, 0.0f, 0.0f};
}

CloudSphere buildCloudSphere() {
    CloudSphere sphere{};
    const int columns = kCloudSegments + 1;
    for (int stack = 0; stack <= kCloudStacks; ++stack) {
        float polar = kPi * stack / kCloudStacks;
        for (int segment = 0; segment <= kCloudSegments; ++segment) {
            float around = 2.0f * kPi * segment / kCloudSegments;
            Vector3 v = {100.0f * std::sin(polar) * std::sin(around), 100.0f * std::sin(polar) * std::cos(around),
                         100.0f * std::cos(polar)};
            int i = stack * columns + segment;
            sphere.vertices[i] = v;
            float length = std::sqrt(vecDot(v, v));
            sphere.texCoords[i][0] = v.x / length;
            sphere.texCoords[i][1] = v.y / length;
        }
    }
    int n = 0;
    auto add = [&sphere, &n](int a, int b, int c) {
        sphere.triangles[n][0] = static_cast<unsigned short>(a);
        sphere.triangles[n][1] = static_cast<unsigned short>(b);
        sphere.triangles[n][2] = static_cast<unsigned short>(c);
        ++n;
    };
    for (int stack = 0; stack < kCloudStacks; ++stack)
        for (int segment = 0; segment < kCloudSegments; ++segment) {
            int upperLeft = stack * columns + segment;
            int upperRight = upperLeft + 1;
            int lowerLeft = upperLeft + columns;
            int lowerRight = lowerLeft + 1;
            // The top stack's upper corners and the bottom stack's lower
            // corners are the pole: one triangle each there.
            if (stack > 0) add(upperLeft, lowerRight, upperRight);
            if (stack < kCloudStacks - 1) add(upperLeft, lowerLeft, lowerRight);
        }
    return sphere;
}

}  // namespace

const CloudSphere& cloudSphere() {
    static const CloudSphere sphere = buildCloudSphere();
    return sphere;
}

SkyBox::SkyBox(const char* const facePictures[kSkyFaceCount], const char* cloudPicture) {
    Material* pictures[kSkyFaceCount + 1];
    int count = 0;
    for (int i = 0; i < kSkyFaceCount; ++i)
        pictures[count++] = faces[i] = createMaterial(facePictures[i], 0, GL_ONE_MINUS_SRC_ALPHA, TEX_SOLID);
    if (cloudPicture && cloudPicture[0])
        pictures[count++] = clouds = createMaterial(cloudPicture, 1, GL_ONE_MINUS_SRC_COLOR, TEX_CLRBLEND1);
    Material::preloadAll(pictures, count);
    for (Material* face : faces) clampToEdge(*face);
}

SkyBox::~SkyBox() {
    for (Material* face : faces) releaseMaterial(face);
    releaseMaterial(clouds);
}

void SkyBox::setTime(float t) {
    cloudAngle = t;
    materialTime = t;
}

void SkyBox::draw(const Vector3& viewDirection, const Vector3& up, int resetState) {
    if (resetState == 1) glDriver->applyDefaultState();
    Vector3 direction = unitOrZero(viewDirection);

    // The eye stays at the centre of the cube: only the camera's turn shows.
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPerspective(45.0, 1.33, 1.0, 1000.0);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    gluLookAt(0.0, 0.0, 0.0, direction.x, direction.y, direction.z, up.x, up.y, up.z);
    glNormal3f(0.0f, 0.0f, 1.0f);
    glColor3f(1.0f, 1.0f, 1.0f);

    for (int key : kDrawOrder) {
        const SkyFace& face = kFaces[key];
        faces[key]->bind(materialTime);
        glDisable(GL_DEPTH_TEST);
        glBegin(GL_TRIANGLES);
        for (const int(&triangle)[3] : face.triangles)
            for (int corner : triangle) {
                glTexCoord2fv(face.texCoords[corner]);
                glVertex3f(face.corners[corner].x, face.corners[corner].y, face.corners[corner].z);
            }
        glEnd();
    }
    if (!clouds) return;

    const CloudSphere& sphere = cloudSphere();
    clouds->bind(materialTime);
    glDisable(GL_DEPTH_TEST);
    // The drift: a turn about a tilted axis, one revolution every 360 frames,
    // and a slow wander of the picture.
    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    glRotatef(cloudAngle, 0.1f, 0.1f, 1.0f);
    float wander = cloudAngle / 180.0f;
    glTranslatef(std::sin(wander), std::cos(wander), std::sin(wander));
    glBegin(GL_TRIANGLES);
    for (const unsigned short(&triangle)[3] : sphere.triangles)
        for (unsigned short i : triangle) {
            const Vector3& v = sphere.vertices[i];
            glTexCoord2fv(sphere.texCoords[i]);
            glVertex3f(v.x * kCloudScale.x, v.y * kCloudScale.y, v.z * kCloudScale.z);
        }
    glEnd();
}
