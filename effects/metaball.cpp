// Metaballs: one to eight balls in a music-driven choreography, their summed
// field sampled on a 32 x 32 x 32 grid and the surface where it equals 1
// extracted by marching cubes, with flat normals and spherical texture
// coordinates, drawn from vertex arrays.
#include "effects/metaball.h"

#include <GL/gl.h>
#include <emmintrin.h>  // SSE2: the packed field evaluation and the SSE normals

#include <cmath>
#include <cstdint>

#include "gfx/gldriver.h"
#include "math/matrix.h"
#include "math/vector3.h"

// The corners of a cube from its lowest one: 0 (x, y, z), 1 (x+1, y, z),
// 2 (x+1, y+1, z), 3 (x, y+1, z), 4 to 7 the same at z+1.
const int kEdgeCorners[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
                                 {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};

// Maps a cube index, whose bit n is set when corner n lies below the iso level, to a mask whose
// bit e is set when the surface crosses edge e. Index 1, only corner 0 below, gives 0x109: bits 0,
// 3 and 8, the three edges that meet at corner 0. An index and its complement cut the same edges,
// so 254 gives 0x109 as well, and 0 and 255 give 0.
const int kCubeEdges[256] = {
    0x0, 0x109, 0x203, 0x30A, 0x406, 0x50F, 0x605, 0x70C,
    0x80C, 0x905, 0xA0F, 0xB06, 0xC0A, 0xD03, 0xE09, 0xF00,
    0x190, 0x99, 0x393, 0x29A, 0x596, 0x49F, 0x795, 0x69C,
    0x99C, 0x895, 0xB9F, 0xA96, 0xD9A, 0xC93, 0xF99, 0xE90,
    0x230, 0x339, 0x33, 0x13A, 0x636, 0x73F, 0x435, 0x53C,
    0xA3C, 0xB35, 0x83F, 0x936, 0xE3A, 0xF33, 0xC39, 0xD30,
    0x3A0, 0x2A9, 0x1A3, 0xAA, 0x7A6, 0x6AF, 0x5A5, 0x4AC,
    0xBAC, 0xAA5, 0x9AF, 0x8A6, 0xFAA, 0xEA3, 0xDA9, 0xCA0,
    0x460, 0x569, 0x663, 0x76A, 0x66, 0x16F, 0x265, 0x36C,
    0xC6C, 0xD65, 0xE6F, 0xF66, 0x86A, 0x963, 0xA69, 0xB60,
    0x5F0, 0x4F9, 0x7F3, 0x6FA, 0x1F6, 0xFF, 0x3F5, 0x2FC,
    0xDFC, 0xCF5, 0xFFF, 0xEF6, 0x9FA, 0x8F3, 0xBF9, 0xAF0,
    0x650, 0x759, 0x453, 0x55A, 0x256, 0x35F, 0x55, 0x15C,
    0xE5C, 0xF55, 0xC5F, 0xD56, 0xA5A, 0xB53, 0x859, 0x950,
    0x7C0, 0x6C9, 0x5C3, 0x4CA, 0x3C6, 0x2CF, 0x1C5, 0xCC,
    0xFCC, 0xEC5, 0xDCF, 0xCC6, 0xBCA, 0xAC3, 0x9C9, 0x8C0,
    0x8C0, 0x9C9, 0xAC3, 0xBCA, 0xCC6, 0xDCF, 0xEC5, 0xFCC,
    0xCC, 0x1C5, 0x2CF, 0x3C6, 0x4CA, 0x5C3, 0x6C9, 0x7C0,
    0x950, 0x859, 0xB53, 0xA5A, 0xD56, 0xC5F, 0xF55, 0xE5C,
    0x15C, 0x55, 0x35F, 0x256, 0x55A, 0x453, 0x759, 0x650,
    0xAF0, 0xBF9, 0x8F3, 0x9FA, 0xEF6, 0xFFF, 0xCF5, 0xDFC,
    0x2FC, 0x3F5, 0xFF, 0x1F6, 0x6FA, 0x7F3, 0x4F9, 0x5F0,
    0xB60, 0xA69, 0x963, 0x86A, 0xF66, 0xE6F, 0xD65, 0xC6C,
    0x36C, 0x265, 0x16F, 0x66, 0x76A, 0x663, 0x569, 0x460,
    0xCA0, 0xDA9, 0xEA3, 0xFAA, 0x8A6, 0x9AF, 0xAA5, 0xBAC,
    0x4AC, 0x5A5, 0x6AF, 0x7A6, 0xAA, 0x1A3, 0x2A9, 0x3A0,
    0xD30, 0xC39, 0xF33, 0xE3A, 0x936, 0x83F, 0xB35, 0xA3C,
    0x53C, 0x435, 0x73F, 0x636, 0x13A, 0x33, 0x339, 0x230,
    0xE90, 0xF99, 0xC93, 0xD9A, 0xA96, 0xB9F, 0x895, 0x99C,
    0x69C, 0x795, 0x49F, 0x596, 0x29A, 0x393, 0x99, 0x190,
    0xF00, 0xE09, 0xD03, 0xC0A, 0xB06, 0xA0F, 0x905, 0x80C,
    0x70C, 0x605, 0x50F, 0x406, 0x30A, 0x203, 0x109, 0x0,
};

// Lists, for the same cube index, the triangles to emit as triples of edge numbers, ended by -1;
// the longest rows hold five triangles and still end in -1. The order within a triple matters,
// because computeNormals takes the normal from it: row 1 is {0, 8, 3}, facing the low corner 0,
// and row 254 is {0, 3, 8}, the same triangle facing the other way. So normals point towards the
// lower field, out of the blob. Rows must use only edges whose bit is set in kCubeEdges.
const signed char kCubeTriangles[256][16] = {
    {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {0, 8, 3, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {0, 1, 9, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {1, 8, 3, 9, 8, 1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {1, 2, 10, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {0, 8, 3, 1, 2, 10, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {9, 2, 10, 0, 2, 9, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {2, 8, 3, 2, 10, 8, 10, 9, 8, -1, -1, -1, -1, -1, -1, -1},
    {3, 11, 2, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {0, 11, 2, 8, 11, 0, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {1, 9, 0, 2, 3, 11, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {1, 11, 2, 1, 9, 11, 9, 8, 11, -1, -1, -1, -1, -1, -1, -1},
    {3, 10, 1, 11, 10, 3, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {0, 10, 1, 0, 8, 10, 8, 11, 10, -1, -1, -1, -1, -1, -1, -1},
    {3, 9, 0, 3, 11, 9, 11, 10, 9, -1, -1, -1, -1, -1, -1, -1},
    {9, 8, 10, 10, 8, 11, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {4, 7, 8, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {4, 3, 0, 7, 3, 4, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {0, 1, 9, 8, 4, 7, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {4, 1, 9, 4, 7, 1, 7, 3, 1, -1, -1, -1, -1, -1, -1, -1},
    {1, 2, 10, 8, 4, 7, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {3, 4, 7, 3, 0, 4, 1, 2, 10, -1, -1, -1, -1, -1, -1, -1},
    {9, 2, 10, 9, 0, 2, 8, 4, 7, -1, -1, -1, -1, -1, -1, -1},
    {2, 10, 9, 2, 9, 7, 2, 7, 3, 7, 9, 4, -1, -1, -1, -1},
    {8, 4, 7, 3, 11, 2, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {11, 4, 7, 11, 2, 4, 2, 0, 4, -1, -1, -1, -1, -1, -1, -1},
    {9, 0, 1, 8, 4, 7, 2, 3, 11, -1, -1, -1, -1, -1, -1, -1},
    {4, 7, 11, 9, 4, 11, 9, 11, 2, 9, 2, 1, -1, -1, -1, -1},
    {3, 10, 1, 3, 11, 10, 7, 8, 4, -1, -1, -1, -1, -1, -1, -1},
    {1, 11, 10, 1, 4, 11, 1, 0, 4, 7, 11, 4, -1, -1, -1, -1},
    {4, 7, 8, 9, 0, 11, 9, 11, 10, 11, 0, 3, -1, -1, -1, -1},
    {4, 7, 11, 4, 11, 9, 9, 11, 10, -1, -1, -1, -1, -1, -1, -1},
    {9, 5, 4, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {9, 5, 4, 0, 8, 3, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {0, 5, 4, 1, 5, 0, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {8, 5, 4, 8, 3, 5, 3, 1, 5, -1, -1, -1, -1, -1, -1, -1},
    {1, 2, 10, 9, 5, 4, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {3, 0, 8, 1, 2, 10, 4, 9, 5, -1, -1, -1, -1, -1, -1, -1},
    {5, 2, 10, 5, 4, 2, 4, 0, 2, -1, -1, -1, -1, -1, -1, -1},
    {2, 10, 5, 3, 2, 5, 3, 5, 4, 3, 4, 8, -1, -1, -1, -1},
    {9, 5, 4, 2, 3, 11, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {0, 11, 2, 0, 8, 11, 4, 9, 5, -1, -1, -1, -1, -1, -1, -1},
    {0, 5, 4, 0, 1, 5, 2, 3, 11, -1, -1, -1, -1, -1, -1, -1},
    {2, 1, 5, 2, 5, 8, 2, 8, 11, 4, 8, 5, -1, -1, -1, -1},
    {10, 3, 11, 10, 1, 3, 9, 5, 4, -1, -1, -1, -1, -1, -1, -1},
    {4, 9, 5, 0, 8, 1, 8, 10, 1, 8, 11, 10, -1, -1, -1, -1},
    {5, 4, 0, 5, 0, 11, 5, 11, 10, 11, 0, 3, -1, -1, -1, -1},
    {5, 4, 8, 5, 8, 10, 10, 8, 11, -1, -1, -1, -1, -1, -1, -1},
    {9, 7, 8, 5, 7, 9, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {9, 3, 0, 9, 5, 3, 5, 7, 3, -1, -1, -1, -1, -1, -1, -1},
    {0, 7, 8, 0, 1, 7, 1, 5, 7, -1, -1, -1, -1, -1, -1, -1},
    {1, 5, 3, 3, 5, 7, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {9, 7, 8, 9, 5, 7, 10, 1, 2, -1, -1, -1, -1, -1, -1, -1},
    {10, 1, 2, 9, 5, 0, 5, 3, 0, 5, 7, 3, -1, -1, -1, -1},
    {8, 0, 2, 8, 2, 5, 8, 5, 7, 10, 5, 2, -1, -1, -1, -1},
    {2, 10, 5, 2, 5, 3, 3, 5, 7, -1, -1, -1, -1, -1, -1, -1},
    {7, 9, 5, 7, 8, 9, 3, 11, 2, -1, -1, -1, -1, -1, -1, -1},
    {9, 5, 7, 9, 7, 2, 9, 2, 0, 2, 7, 11, -1, -1, -1, -1},
    {2, 3, 11, 0, 1, 8, 1, 7, 8, 1, 5, 7, -1, -1, -1, -1},
    {11, 2, 1, 11, 1, 7, 7, 1, 5, -1, -1, -1, -1, -1, -1, -1},
    {9, 5, 8, 8, 5, 7, 10, 1, 3, 10, 3, 11, -1, -1, -1, -1},
    {5, 7, 0, 5, 0, 9, 7, 11, 0, 1, 0, 10, 11, 10, 0, -1},
    {11, 10, 0, 11, 0, 3, 10, 5, 0, 8, 0, 7, 5, 7, 0, -1},
    {11, 10, 5, 7, 11, 5, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {10, 6, 5, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {0, 8, 3, 5, 10, 6, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {9, 0, 1, 5, 10, 6, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {1, 8, 3, 1, 9, 8, 5, 10, 6, -1, -1, -1, -1, -1, -1, -1},
    {1, 6, 5, 2, 6, 1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {1, 6, 5, 1, 2, 6, 3, 0, 8, -1, -1, -1, -1, -1, -1, -1},
    {9, 6, 5, 9, 0, 6, 0, 2, 6, -1, -1, -1, -1, -1, -1, -1},
    {5, 9, 8, 5, 8, 2, 5, 2, 6, 3, 2, 8, -1, -1, -1, -1},
    {2, 3, 11, 10, 6, 5, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {11, 0, 8, 11, 2, 0, 10, 6, 5, -1, -1, -1, -1, -1, -1, -1},
    {0, 1, 9, 2, 3, 11, 5, 10, 6, -1, -1, -1, -1, -1, -1, -1},
    {5, 10, 6, 1, 9, 2, 9, 11, 2, 9, 8, 11, -1, -1, -1, -1},
    {6, 3, 11, 6, 5, 3, 5, 1, 3, -1, -1, -1, -1, -1, -1, -1},
    {0, 8, 11, 0, 11, 5, 0, 5, 1, 5, 11, 6, -1, -1, -1, -1},
    {3, 11, 6, 0, 3, 6, 0, 6, 5, 0, 5, 9, -1, -1, -1, -1},
    {6, 5, 9, 6, 9, 11, 11, 9, 8, -1, -1, -1, -1, -1, -1, -1},
    {5, 10, 6, 4, 7, 8, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {4, 3, 0, 4, 7, 3, 6, 5, 10, -1, -1, -1, -1, -1, -1, -1},
    {1, 9, 0, 5, 10, 6, 8, 4, 7, -1, -1, -1, -1, -1, -1, -1},
    {10, 6, 5, 1, 9, 7, 1, 7, 3, 7, 9, 4, -1, -1, -1, -1},
    {6, 1, 2, 6, 5, 1, 4, 7, 8, -1, -1, -1, -1, -1, -1, -1},
    {1, 2, 5, 5, 2, 6, 3, 0, 4, 3, 4, 7, -1, -1, -1, -1},
    {8, 4, 7, 9, 0, 5, 0, 6, 5, 0, 2, 6, -1, -1, -1, -1},
    {7, 3, 9, 7, 9, 4, 3, 2, 9, 5, 9, 6, 2, 6, 9, -1},
    {3, 11, 2, 7, 8, 4, 10, 6, 5, -1, -1, -1, -1, -1, -1, -1},
    {5, 10, 6, 4, 7, 2, 4, 2, 0, 2, 7, 11, -1, -1, -1, -1},
    {0, 1, 9, 4, 7, 8, 2, 3, 11, 5, 10, 6, -1, -1, -1, -1},
    {9, 2, 1, 9, 11, 2, 9, 4, 11, 7, 11, 4, 5, 10, 6, -1},
    {8, 4, 7, 3, 11, 5, 3, 5, 1, 5, 11, 6, -1, -1, -1, -1},
    {5, 1, 11, 5, 11, 6, 1, 0, 11, 7, 11, 4, 0, 4, 11, -1},
    {0, 5, 9, 0, 6, 5, 0, 3, 6, 11, 6, 3, 8, 4, 7, -1},
    {6, 5, 9, 6, 9, 11, 4, 7, 9, 7, 11, 9, -1, -1, -1, -1},
    {10, 4, 9, 6, 4, 10, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {4, 10, 6, 4, 9, 10, 0, 8, 3, -1, -1, -1, -1, -1, -1, -1},
    {10, 0, 1, 10, 6, 0, 6, 4, 0, -1, -1, -1, -1, -1, -1, -1},
    {8, 3, 1, 8, 1, 6, 8, 6, 4, 6, 1, 10, -1, -1, -1, -1},
    {1, 4, 9, 1, 2, 4, 2, 6, 4, -1, -1, -1, -1, -1, -1, -1},
    {3, 0, 8, 1, 2, 9, 2, 4, 9, 2, 6, 4, -1, -1, -1, -1},
    {0, 2, 4, 4, 2, 6, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {8, 3, 2, 8, 2, 4, 4, 2, 6, -1, -1, -1, -1, -1, -1, -1},
    {10, 4, 9, 10, 6, 4, 11, 2, 3, -1, -1, -1, -1, -1, -1, -1},
    {0, 8, 2, 2, 8, 11, 4, 9, 10, 4, 10, 6, -1, -1, -1, -1},
    {3, 11, 2, 0, 1, 6, 0, 6, 4, 6, 1, 10, -1, -1, -1, -1},
    {6, 4, 1, 6, 1, 10, 4, 8, 1, 2, 1, 11, 8, 11, 1, -1},
    {9, 6, 4, 9, 3, 6, 9, 1, 3, 11, 6, 3, -1, -1, -1, -1},
    {8, 11, 1, 8, 1, 0, 11, 6, 1, 9, 1, 4, 6, 4, 1, -1},
    {3, 11, 6, 3, 6, 0, 0, 6, 4, -1, -1, -1, -1, -1, -1, -1},
    {6, 4, 8, 11, 6, 8, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {7, 10, 6, 7, 8, 10, 8, 9, 10, -1, -1, -1, -1, -1, -1, -1},
    {0, 7, 3, 0, 10, 7, 0, 9, 10, 6, 7, 10, -1, -1, -1, -1},
    {10, 6, 7, 1, 10, 7, 1, 7, 8, 1, 8, 0, -1, -1, -1, -1},
    {10, 6, 7, 10, 7, 1, 1, 7, 3, -1, -1, -1, -1, -1, -1, -1},
    {1, 2, 6, 1, 6, 8, 1, 8, 9, 8, 6, 7, -1, -1, -1, -1},
    {2, 6, 9, 2, 9, 1, 6, 7, 9, 0, 9, 3, 7, 3, 9, -1},
    {7, 8, 0, 7, 0, 6, 6, 0, 2, -1, -1, -1, -1, -1, -1, -1},
    {7, 3, 2, 6, 7, 2, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {2, 3, 11, 10, 6, 8, 10, 8, 9, 8, 6, 7, -1, -1, -1, -1},
    {2, 0, 7, 2, 7, 11, 0, 9, 7, 6, 7, 10, 9, 10, 7, -1},
    {1, 8, 0, 1, 7, 8, 1, 10, 7, 6, 7, 10, 2, 3, 11, -1},
    {11, 2, 1, 11, 1, 7, 10, 6, 1, 6, 7, 1, -1, -1, -1, -1},
    {8, 9, 6, 8, 6, 7, 9, 1, 6, 11, 6, 3, 1, 3, 6, -1},
    {0, 9, 1, 11, 6, 7, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {7, 8, 0, 7, 0, 6, 3, 11, 0, 11, 6, 0, -1, -1, -1, -1},
    {7, 11, 6, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {7, 6, 11, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {3, 0, 8, 11, 7, 6, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {0, 1, 9, 11, 7, 6, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {8, 1, 9, 8, 3, 1, 11, 7, 6, -1, -1, -1, -1, -1, -1, -1},
    {10, 1, 2, 6, 11, 7, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {1, 2, 10, 3, 0, 8, 6, 11, 7, -1, -1, -1, -1, -1, -1, -1},
    {2, 9, 0, 2, 10, 9, 6, 11, 7, -1, -1, -1, -1, -1, -1, -1},
    {6, 11, 7, 2, 10, 3, 10, 8, 3, 10, 9, 8, -1, -1, -1, -1},
    {7, 2, 3, 6, 2, 7, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {7, 0, 8, 7, 6, 0, 6, 2, 0, -1, -1, -1, -1, -1, -1, -1},
    {2, 7, 6, 2, 3, 7, 0, 1, 9, -1, -1, -1, -1, -1, -1, -1},
    {1, 6, 2, 1, 8, 6, 1, 9, 8, 8, 7, 6, -1, -1, -1, -1},
    {10, 7, 6, 10, 1, 7, 1, 3, 7, -1, -1, -1, -1, -1, -1, -1},
    {10, 7, 6, 1, 7, 10, 1, 8, 7, 1, 0, 8, -1, -1, -1, -1},
    {0, 3, 7, 0, 7, 10, 0, 10, 9, 6, 10, 7, -1, -1, -1, -1},
    {7, 6, 10, 7, 10, 8, 8, 10, 9, -1, -1, -1, -1, -1, -1, -1},
    {6, 8, 4, 11, 8, 6, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {3, 6, 11, 3, 0, 6, 0, 4, 6, -1, -1, -1, -1, -1, -1, -1},
    {8, 6, 11, 8, 4, 6, 9, 0, 1, -1, -1, -1, -1, -1, -1, -1},
    {9, 4, 6, 9, 6, 3, 9, 3, 1, 11, 3, 6, -1, -1, -1, -1},
    {6, 8, 4, 6, 11, 8, 2, 10, 1, -1, -1, -1, -1, -1, -1, -1},
    {1, 2, 10, 3, 0, 11, 0, 6, 11, 0, 4, 6, -1, -1, -1, -1},
    {4, 11, 8, 4, 6, 11, 0, 2, 9, 2, 10, 9, -1, -1, -1, -1},
    {10, 9, 3, 10, 3, 2, 9, 4, 3, 11, 3, 6, 4, 6, 3, -1},
    {8, 2, 3, 8, 4, 2, 4, 6, 2, -1, -1, -1, -1, -1, -1, -1},
    {0, 4, 2, 4, 6, 2, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {1, 9, 0, 2, 3, 4, 2, 4, 6, 4, 3, 8, -1, -1, -1, -1},
    {1, 9, 4, 1, 4, 2, 2, 4, 6, -1, -1, -1, -1, -1, -1, -1},
    {8, 1, 3, 8, 6, 1, 8, 4, 6, 6, 10, 1, -1, -1, -1, -1},
    {10, 1, 0, 10, 0, 6, 6, 0, 4, -1, -1, -1, -1, -1, -1, -1},
    {4, 6, 3, 4, 3, 8, 6, 10, 3, 0, 3, 9, 10, 9, 3, -1},
    {10, 9, 4, 6, 10, 4, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {4, 9, 5, 7, 6, 11, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {0, 8, 3, 4, 9, 5, 11, 7, 6, -1, -1, -1, -1, -1, -1, -1},
    {5, 0, 1, 5, 4, 0, 7, 6, 11, -1, -1, -1, -1, -1, -1, -1},
    {11, 7, 6, 8, 3, 4, 3, 5, 4, 3, 1, 5, -1, -1, -1, -1},
    {9, 5, 4, 10, 1, 2, 7, 6, 11, -1, -1, -1, -1, -1, -1, -1},
    {6, 11, 7, 1, 2, 10, 0, 8, 3, 4, 9, 5, -1, -1, -1, -1},
    {7, 6, 11, 5, 4, 10, 4, 2, 10, 4, 0, 2, -1, -1, -1, -1},
    {3, 4, 8, 3, 5, 4, 3, 2, 5, 10, 5, 2, 11, 7, 6, -1},
    {7, 2, 3, 7, 6, 2, 5, 4, 9, -1, -1, -1, -1, -1, -1, -1},
    {9, 5, 4, 0, 8, 6, 0, 6, 2, 6, 8, 7, -1, -1, -1, -1},
    {3, 6, 2, 3, 7, 6, 1, 5, 0, 5, 4, 0, -1, -1, -1, -1},
    {6, 2, 8, 6, 8, 7, 2, 1, 8, 4, 8, 5, 1, 5, 8, -1},
    {9, 5, 4, 10, 1, 6, 1, 7, 6, 1, 3, 7, -1, -1, -1, -1},
    {1, 6, 10, 1, 7, 6, 1, 0, 7, 8, 7, 0, 9, 5, 4, -1},
    {4, 0, 10, 4, 10, 5, 0, 3, 10, 6, 10, 7, 3, 7, 10, -1},
    {7, 6, 10, 7, 10, 8, 5, 4, 10, 4, 8, 10, -1, -1, -1, -1},
    {6, 9, 5, 6, 11, 9, 11, 8, 9, -1, -1, -1, -1, -1, -1, -1},
    {3, 6, 11, 0, 6, 3, 0, 5, 6, 0, 9, 5, -1, -1, -1, -1},
    {0, 11, 8, 0, 5, 11, 0, 1, 5, 5, 6, 11, -1, -1, -1, -1},
    {6, 11, 3, 6, 3, 5, 5, 3, 1, -1, -1, -1, -1, -1, -1, -1},
    {1, 2, 10, 9, 5, 11, 9, 11, 8, 11, 5, 6, -1, -1, -1, -1},
    {0, 11, 3, 0, 6, 11, 0, 9, 6, 5, 6, 9, 1, 2, 10, -1},
    {11, 8, 5, 11, 5, 6, 8, 0, 5, 10, 5, 2, 0, 2, 5, -1},
    {6, 11, 3, 6, 3, 5, 2, 10, 3, 10, 5, 3, -1, -1, -1, -1},
    {5, 8, 9, 5, 2, 8, 5, 6, 2, 3, 8, 2, -1, -1, -1, -1},
    {9, 5, 6, 9, 6, 0, 0, 6, 2, -1, -1, -1, -1, -1, -1, -1},
    {1, 5, 8, 1, 8, 0, 5, 6, 8, 3, 8, 2, 6, 2, 8, -1},
    {1, 5, 6, 2, 1, 6, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {1, 3, 6, 1, 6, 10, 3, 8, 6, 5, 6, 9, 8, 9, 6, -1},
    {10, 1, 0, 10, 0, 6, 9, 5, 0, 5, 6, 0, -1, -1, -1, -1},
    {0, 3, 8, 5, 6, 10, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {10, 5, 6, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {11, 5, 10, 7, 5, 11, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {11, 5, 10, 11, 7, 5, 8, 3, 0, -1, -1, -1, -1, -1, -1, -1},
    {5, 11, 7, 5, 10, 11, 1, 9, 0, -1, -1, -1, -1, -1, -1, -1},
    {10, 7, 5, 10, 11, 7, 9, 8, 1, 8, 3, 1, -1, -1, -1, -1},
    {11, 1, 2, 11, 7, 1, 7, 5, 1, -1, -1, -1, -1, -1, -1, -1},
    {0, 8, 3, 1, 2, 7, 1, 7, 5, 7, 2, 11, -1, -1, -1, -1},
    {9, 7, 5, 9, 2, 7, 9, 0, 2, 2, 11, 7, -1, -1, -1, -1},
    {7, 5, 2, 7, 2, 11, 5, 9, 2, 3, 2, 8, 9, 8, 2, -1},
    {2, 5, 10, 2, 3, 5, 3, 7, 5, -1, -1, -1, -1, -1, -1, -1},
    {8, 2, 0, 8, 5, 2, 8, 7, 5, 10, 2, 5, -1, -1, -1, -1},
    {9, 0, 1, 5, 10, 3, 5, 3, 7, 3, 10, 2, -1, -1, -1, -1},
    {9, 8, 2, 9, 2, 1, 8, 7, 2, 10, 2, 5, 7, 5, 2, -1},
    {1, 3, 5, 3, 7, 5, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {0, 8, 7, 0, 7, 1, 1, 7, 5, -1, -1, -1, -1, -1, -1, -1},
    {9, 0, 3, 9, 3, 5, 5, 3, 7, -1, -1, -1, -1, -1, -1, -1},
    {9, 8, 7, 5, 9, 7, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {5, 8, 4, 5, 10, 8, 10, 11, 8, -1, -1, -1, -1, -1, -1, -1},
    {5, 0, 4, 5, 11, 0, 5, 10, 11, 11, 3, 0, -1, -1, -1, -1},
    {0, 1, 9, 8, 4, 10, 8, 10, 11, 10, 4, 5, -1, -1, -1, -1},
    {10, 11, 4, 10, 4, 5, 11, 3, 4, 9, 4, 1, 3, 1, 4, -1},
    {2, 5, 1, 2, 8, 5, 2, 11, 8, 4, 5, 8, -1, -1, -1, -1},
    {0, 4, 11, 0, 11, 3, 4, 5, 11, 2, 11, 1, 5, 1, 11, -1},
    {0, 2, 5, 0, 5, 9, 2, 11, 5, 4, 5, 8, 11, 8, 5, -1},
    {9, 4, 5, 2, 11, 3, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {2, 5, 10, 3, 5, 2, 3, 4, 5, 3, 8, 4, -1, -1, -1, -1},
    {5, 10, 2, 5, 2, 4, 4, 2, 0, -1, -1, -1, -1, -1, -1, -1},
    {3, 10, 2, 3, 5, 10, 3, 8, 5, 4, 5, 8, 0, 1, 9, -1},
    {5, 10, 2, 5, 2, 4, 1, 9, 2, 9, 4, 2, -1, -1, -1, -1},
    {8, 4, 5, 8, 5, 3, 3, 5, 1, -1, -1, -1, -1, -1, -1, -1},
    {0, 4, 5, 1, 0, 5, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {8, 4, 5, 8, 5, 3, 9, 0, 5, 0, 3, 5, -1, -1, -1, -1},
    {9, 4, 5, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {4, 11, 7, 4, 9, 11, 9, 10, 11, -1, -1, -1, -1, -1, -1, -1},
    {0, 8, 3, 4, 9, 7, 9, 11, 7, 9, 10, 11, -1, -1, -1, -1},
    {1, 10, 11, 1, 11, 4, 1, 4, 0, 7, 4, 11, -1, -1, -1, -1},
    {3, 1, 4, 3, 4, 8, 1, 10, 4, 7, 4, 11, 10, 11, 4, -1},
    {4, 11, 7, 9, 11, 4, 9, 2, 11, 9, 1, 2, -1, -1, -1, -1},
    {9, 7, 4, 9, 11, 7, 9, 1, 11, 2, 11, 1, 0, 8, 3, -1},
    {11, 7, 4, 11, 4, 2, 2, 4, 0, -1, -1, -1, -1, -1, -1, -1},
    {11, 7, 4, 11, 4, 2, 8, 3, 4, 3, 2, 4, -1, -1, -1, -1},
    {2, 9, 10, 2, 7, 9, 2, 3, 7, 7, 4, 9, -1, -1, -1, -1},
    {9, 10, 7, 9, 7, 4, 10, 2, 7, 8, 7, 0, 2, 0, 7, -1},
    {3, 7, 10, 3, 10, 2, 7, 4, 10, 1, 10, 0, 4, 0, 10, -1},
    {1, 10, 2, 8, 7, 4, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {4, 9, 1, 4, 1, 7, 7, 1, 3, -1, -1, -1, -1, -1, -1, -1},
    {4, 9, 1, 4, 1, 7, 0, 8, 1, 8, 7, 1, -1, -1, -1, -1},
    {4, 0, 3, 7, 4, 3, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {4, 8, 7, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {9, 10, 8, 10, 11, 8, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {3, 0, 9, 3, 9, 11, 11, 9, 10, -1, -1, -1, -1, -1, -1, -1},
    {0, 1, 10, 0, 10, 8, 8, 10, 11, -1, -1, -1, -1, -1, -1, -1},
    {3, 1, 10, 11, 3, 10, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {1, 2, 11, 1, 11, 9, 9, 11, 8, -1, -1, -1, -1, -1, -1, -1},
    {3, 0, 9, 3, 9, 11, 1, 2, 9, 2, 11, 9, -1, -1, -1, -1},
    {0, 2, 11, 8, 0, 11, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {3, 2, 11, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {2, 3, 8, 2, 8, 10, 10, 8, 9, -1, -1, -1, -1, -1, -1, -1},
    {9, 10, 2, 0, 9, 2, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {2, 3, 8, 2, 8, 10, 0, 1, 8, 1, 10, 8, -1, -1, -1, -1},
    {1, 10, 2, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {1, 3, 8, 9, 1, 8, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {0, 9, 1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {0, 3, 8, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
};

namespace {

constexpr const char* kModule = "metaball";

// Sizes the ball array in the block and the per-ball stack arrays of evaluateField, so the
// constructor must refuse a larger count. placeBalls is stricter and takes one to eight.
constexpr int kMaxBalls = 16;
// A ball of strength w adds w up to distance w and w divided by the distance beyond it, so the
// surface of a lone ball lies near radius w. A lone ball with w below 1 reaches the level nowhere
// and has no surface.
constexpr float kIsoLevel = 1.0f;
constexpr float kTwoPi = 6.28318531f;

// Offsets of the eight corners from a cube's lowest corner.
constexpr int kCornerX[8] = {0, 1, 1, 0, 0, 1, 1, 0};
// Entry n of the three offset tables describes the corner that supplies bit n of the cube index.
// The order has to agree with kEdgeCorners and both lookup tables, or triangles land on the wrong
// edges.
constexpr int kCornerY[8] = {0, 0, 1, 1, 0, 0, 1, 1};
constexpr int kCornerZ[8] = {0, 0, 0, 0, 1, 1, 1, 1};

// z varies fastest, so four neighbouring samples along z are adjacent in memory and fill one SSE
// register. With 32 samples a side, one step in y is 32 cells and one step in x is 1024.
constexpr int cellIndex(int x, int y, int z) { return (x * kFieldSize + y) * kFieldSize + z; }

// Sizes in floats of the arrays inside the one block, each rounded up to a
// multiple of four so that every array starts 16-byte aligned.
constexpr int kFieldFloats = kFieldCells;
// Four floats per vertex, so vertex v starts at 4 * v and a position or normal fills one 16-byte
// register, as the aligned loads and stores in computeNormals need.
constexpr int kPositionFloats = 4 * kMaxMetaVertices;
constexpr int kTexCoordFloats = 2 * kMaxMetaVertices;
// Counted in floats like the other sizes, which works because an index takes the same four bytes
// as a float.
constexpr int kIndexWords = kMaxMetaVertices;
// Four floats per ball: the centre's x, y and z and the strength w. The constructor lays Metaball
// records over this stretch.
constexpr int kBallFloats = 4 * kMaxBalls;
// The two position-sized arrays are positions and normals, the two texture-coordinate arrays the
// two sets that appendVertex fills. The order of the terms follows the carving in the constructor;
// an array added there must be added here too.
constexpr int kBlockFloats =
    kFieldFloats + 2 * kPositionFloats + 2 * kTexCoordFloats + kIndexWords + kBallFloats + 4;  // 4: alignment slack

// Rounds an address up to the next multiple of 16. The outer remainder keeps an aligned address
// where it is: a remainder of 8 adds 8, while a remainder of 0 gives 16 % 16 and adds nothing. The
// result may differ from the allocated pointer, so it must not be passed to trackedFree.
float* alignTo16(void* p) {
    auto address = reinterpret_cast<std::uintptr_t>(p);
    return reinterpret_cast<float*>(address + (16 - address % 16) % 16);
}

// The fast inverse square root on four floats, bit for bit the same as
// fastInvSqrt on each.
__m128 fastInvSqrt4(__m128 x) {
    // Shifting the float's bits right by one halves the exponent and subtracting from the constant
    // negates it, which gives a first guess at 1/sqrt(x). The last lines refine it with one Newton
    // step, y * (1.5 - 0.5 * x * y * y).
    const __m128i magic = _mm_set1_epi32(0x5F3759DF);
    __m128i bits = _mm_sub_epi32(magic, _mm_srli_epi32(_mm_castps_si128(x), 1));
    __m128 y = _mm_castsi128_ps(bits);
    // For x = 0 this term is 0 and the result is a huge but finite number, not infinity.
    // evaluateField computes that value for a sample at a ball's centre and then masks it out.
    // Regrouping the products may change the last bits of the result.
    __m128 t = _mm_mul_ps(_mm_mul_ps(_mm_mul_ps(_mm_set1_ps(0.5f), x), y), y);
    return _mm_mul_ps(y, _mm_sub_ps(_mm_set1_ps(1.5f), t));
}

// The point where the field crosses the iso level on the edge from P
// (value f) to Q (value g).
Vector3 crossing(const Vector3& p, float f, const Vector3& q, float g) {
    // An end that lies within 0.0001 of the level is taken as the crossing itself, and P is tried
    // before Q. The small triangles this can collapse to a line or point are why computeNormals
    // has to cope with zero area.
    if (std::fabs(kIsoLevel - f) < 0.0001f) return p;
    if (std::fabs(kIsoLevel - g) < 0.0001f) return q;
    // Keeps the division below away from a zero denominator. Ends on opposite sides of the level
    // that passed the two tests above differ by at least about 0.0002, so this concerns ends on
    // the same side.
    if (std::fabs(f - g) < 0.0001f) return p;
    // Linear interpolation: with f = 0.8 and g = 1.6, mu is 0.2 / 0.8 = 0.25, a quarter of the way
    // from P to Q. For ends on opposite sides mu stays between 0 and 1.
    float mu = (kIsoLevel - f) / (g - f);
    return {p.x + mu * (q.x - p.x), p.y + mu * (q.y - p.y), p.z + mu * (q.z - p.z)};
}

// The fourth float only pads the normal to 16 bytes; it is 0 here as in the SSE path, and the
// stride given to glNormalPointer steps over it.
void storeNormal(float* at, const Vector3& n) {
    at[0] = n.x;
    at[1] = n.y;
    at[2] = n.z;
    at[3] = 0.0f;
}

// Selects the client texture unit the texture-coordinate array calls apply to.
void clientUnit(GLenum unit) {
    // Without the extension's entry point nothing is called and the selected unit stays as it was.
    if (ext::glClientActiveTextureARB) ext::glClientActiveTextureARB(unit);
}

}  // namespace

// Allocates one block and carves all arrays out of it, so there is a single pointer to free. It
// writes neither field samples nor balls: placeBalls and then evaluateField must run before the
// first draw, and in that order for each new frame, because each step reads what the one before it
// wrote.
MetaballField::MetaballField(int count) {
    // Checked before anything is allocated. Only the upper limit is tested here; a count below 1
    // is stopped by placeBalls, and evaluateField treats a negative one as no balls.
    if (count > kMaxBalls) fatalError(__LINE__, kModule, "Too many balls !");
    ballCount = count;
    block_ = trackedArray<float>(kBlockFloats, __LINE__, kModule);
    if (!block_) fatalError(__LINE__, kModule, "Null pointer !");
    // block_ keeps the address as allocated for the destructor, while the arrays start at the
    // aligned one. The field and, behind it, the positions and normals are accessed with aligned
    // SSE instructions, which fault on other addresses.
    float* next = alignTo16(block_);
    field = next;
    positions = field + kFieldFloats;
    normals = positions + kPositionFloats;
    texCoords0 = normals + kPositionFloats;
    texCoords1 = texCoords0 + kTexCoordFloats;
    indices = reinterpret_cast<unsigned int*>(texCoords1 + kTexCoordFloats);
    balls = reinterpret_cast<Metaball*>(indices + kIndexWords);
    // The indices simply count up, because polygonise writes three vertices of its own for each
    // triangle. They can therefore be filled once, and draw uses as many from the front as the
    // mesh needs.
    for (int i = 0; i < kMaxMetaVertices; ++i) indices[i] = static_cast<unsigned int>(i);
    // Makes the first draw build the mesh even though none exists yet.
    meshDirty = 1;
    triangleCount = 0;
    vertexCount = 0;
}

// Frees the pointer as allocated, not field, which may lie a few bytes further on. The other array
// pointers point into the same block and need no release of their own.
MetaballField::~MetaballField() { trackedFree(block_, __LINE__, kModule); }

// Sets the centre and strength of each ball from the time t and the two music levels. It changes
// only the balls and the caller's smoothed levels: the field and the mesh keep their old shape
// until evaluateField runs.
void MetaballField::placeBalls(float t, float musicLeft, float musicRight, MetaballLevels& smoothed) {
    // The switch below has no case for zero or fewer balls, and its default branch divides by
    // ballCount - 1, so the count is checked first.
    if (ballCount < 1 || ballCount > 8) fatalError(__LINE__, kModule, "Bad value !");
    // Each call moves the level halfway to the new one: from 0 with the music at 1 it goes 0.5,
    // 0.75, 0.875. The smoothing therefore depends on how often this is called, not on t, and the
    // caller must keep the same record between calls.
    smoothed.left = 0.5f * (smoothed.left + musicLeft);
    smoothed.right = 0.5f * (smoothed.right + musicRight);
    // The cap bounds the ball strengths, at most 0.7 * (1 + 4 * 0.7) = 2.66. It applies to the
    // local copies only, so the smoothed levels themselves may rise above 0.7.
    const float m0 = std::fmin(smoothed.left, 0.7f);
    const float m1 = std::fmin(smoothed.right, 0.7f);
    // Swings between -1 and 1, one full swing taking about 415 units of t. The balls of the two-
    // to four-ball cases therefore turn back and forth, whereas the ring of the default case uses
    // t directly and keeps turning.
    const float r = std::sin(t / 66.0f);

    // Writes ball i at its start centre, then turns the centre.
    auto place = [this](int i, Vector3 centre, float strength, const Matrix* rotation) {
        // The vector is both source and destination of the transform. Balls that start at the
        // origin pass a null rotation, since turning about the origin leaves them there.
        if (rotation) matTransformPoint(*rotation, centre, centre);
        balls[i] = {centre.x, centre.y, centre.z, strength};
    };
    // Each case sets just the matrices it uses; the others must not be read.
    Matrix a, b, c, d;
    switch (ballCount) {
        case 1:
            // In silence the strength is 0.7, below the iso level, so the lone ball has no surface
            // and draw shows nothing. It appears once the capped right level reaches about 0.107,
            // where 0.7 * (1 + 4 * m1) reaches 1.
            place(0, {0, 0, 0}, 0.7f * (1 + 4 * m1), nullptr);
            break;
        case 2:
            matFromAngles(r, r / 2, r / 3, a);
            matFromAngles(-r, -4 * r, -r / 3, b);
            // The start centres lie about 10.4 from the origin and a rotation keeps that distance,
            // so the balls stay inside the meshed range of -15 to 15 whatever the angles.
            place(0, {-6, -6, -6}, 0.7f * (1 + 4 * m1), &a);
            place(1, {6, 6, 6}, 0.7f * (1 + 4 * m0), &b);
            break;
        case 3:
            matFromAngles(r, r / 2, r / 3, a);
            matFromAngles(-r, -4 * r, r / 3, b);
            place(0, {-6, -6, -6}, 0.7f * (1 + 4 * m1), &a);
            place(1, {6, 6, 6}, 0.7f * (1 + 4 * m0), &b);
            // The middle ball follows the mean of both levels: m0 = 0.2 and m1 = 0.6 give 0.7 * (1
            // + 4 * 0.4) = 1.82.
            place(2, {0, 0, 0}, 0.7f * (1 + 4 * (m0 + m1) / 2), nullptr);
            break;
        case 4:
            matFromAngles(r, r / 2, r / 3, a);
            matFromAngles(-r, -4 * r, r / 3, b);
            matFromAngles(-3 * r, r / 2, -1.5f * r, c);
            matFromAngles(r, 2 * r, r / 3, d);
            place(0, {-6, 0, -6}, 0.7f * (1 + 4 * m1), &a);
            place(1, {-6, 0, 6}, 0.7f * (1 + 4 * m0), &b);
            place(2, {6, 0, 6}, 0.7f * (1 + 4 * m1), &c);
            // This ball starts further out than the other three, about 11.3 from the origin
            // against 8.5. Levels alternate between the balls, right for 0 and 2, left for 1 and
            // 3.
            place(3, {8, 0, -8}, 0.7f * (1 + 4 * m0), &d);
            break;
        default:
            // A centre ball and a ring of the others around it.
            place(0, {0, 0, 0}, 0.7f * (1 + 2 * m1), nullptr);
            for (int i = 1; i < ballCount; ++i) {
                // Spreads the ring evenly: five balls leave four on the ring, a quarter turn
                // apart, and eight leave seven, about 51 degrees apart. The matrix is rebuilt for
                // each ball, so one is enough.
                matRotationZ(t / 66.0f + (i - 1) * kTwoPi / (ballCount - 1), a);
                // Ring balls are weaker than the centre ball, at most 0.49 * (1 + 3 * 0.7) = 1.52
                // against 1.68, and follow the left level while the centre follows the right one.
                place(i, {8, 0, 0}, 0.49f * (1 + 3 * m0), &a);
            }
            break;
    }
}

// Fills the whole grid with the summed strength of the balls, four samples at a time, and marks
// the mesh as out of date. Sample (x, y, z) stands for the point (x - 16, y - 16, z - 16). For one
// ball of strength 2 at the origin, sample (20, 16, 16) has squared distance 16 and gets 2 / 4 =
// 0.5, while sample (17, 16, 16) lies within the radius and gets the full 2.
void MetaballField::evaluateField() {
    // Per ball: w, w squared and the squared distances along z of every
    // grid column, so that the inner loop over z only adds and compares.
    const int count = ballCount < 0 ? 0 : ballCount;
    // The aligned loads in the inner loop need this alignment. A row is 32 floats, or 128 bytes,
    // so the row of each ball starts on a 16-byte boundary too.
    alignas(16) float dz2[kMaxBalls][kFieldSize];
    float w[kMaxBalls], w2[kMaxBalls];
    for (int b = 0; b < count; ++b) {
        w[b] = balls[b].w;
        // Comparing squared distance with squared strength tells inside from outside without a
        // square root.
        w2[b] = w[b] * w[b];
        for (int z = 0; z < kFieldSize; ++z) {
            // The shift by 16 puts the origin at the grid's middle sample. polygonise applies the
            // same shift to its vertices, so both have to change together.
            float dz = static_cast<float>(z - 16) - balls[b].z;
            dz2[b][z] = dz * dz;
        }
    }
    for (int x = 0; x < kFieldSize; ++x) {
        float dx2[kMaxBalls];
        for (int b = 0; b < count; ++b) {
            float dx = static_cast<float>(x - 16) - balls[b].x;
            dx2[b] = dx * dx;
        }
        for (int y = 0; y < kFieldSize; ++y) {
            float dxy2[kMaxBalls];
            for (int b = 0; b < count; ++b) {
                float dy = static_cast<float>(y - 16) - balls[b].y;
                dxy2[b] = dx2[b] + dy * dy;
            }
            float* row = field + cellIndex(x, y, 0);
            // Requires the grid size to be a multiple of four; otherwise the last step would write
            // past the row.
            for (int z = 0; z < kFieldSize; z += 4) {
                __m128 sum = _mm_setzero_ps();
                // With no balls the sum stays 0, below the level everywhere, and the mesh comes
                // out empty.
                for (int b = 0; b < count; ++b) {
                    __m128 d2 = _mm_add_ps(_mm_set1_ps(dxy2[b]), _mm_load_ps(&dz2[b][z]));
                    __m128 strength = _mm_set1_ps(w[b]);
                    // The comparison is strict, so a sample exactly at the radius takes the flat
                    // strength, and so does a squared distance of 0, where the falloff would be
                    // meaningless.
                    __m128 far = _mm_cmpgt_ps(d2, _mm_set1_ps(w2[b]));
                    __m128 falloff = _mm_mul_ps(strength, fastInvSqrt4(d2));
                    // Chooses per lane without a branch: the mask is all ones where the sample is
                    // outside, which lets the falloff through and blocks the strength, and all
                    // zeros inside, which does the opposite.
                    sum = _mm_add_ps(sum, _mm_or_ps(_mm_and_ps(far, falloff), _mm_andnot_ps(far, strength)));
                }
                _mm_store_ps(row + z, sum);
            }
        }
    }
    // Tells the next draw to extract the surface again. Code that writes field by another route
    // has to set this too.
    meshDirty = 1;
}

// Adds one vertex at the end of the arrays. Its texture coordinates come from its direction seen
// from the grid's centre, not from a ball or the normal: (3, 0, 4) has an inverse length of about
// 0.2, giving roughly (0.6, 0) in the first set from x and y and (0.6, 0.8) in the second from x
// and z. They range from about -1 to 1.
void MetaballField::appendVertex(float x, float y, float z) {
    // Tested before writing, because the normals follow directly behind the positions in the block
    // and a vertex too many would run into them.
    if (vertexCount >= kMaxMetaVertices) fatalError(__LINE__, kModule, "Internal error !");
    float* p = positions + 4 * vertexCount;
    p[0] = x;
    p[1] = y;
    p[2] = z;
    p[3] = 1.0f;
    float inverse = fastInvSqrt(x * x + y * y + z * z);
    texCoords0[2 * vertexCount] = x * inverse;
    texCoords0[2 * vertexCount + 1] = y * inverse;
    texCoords1[2 * vertexCount] = x * inverse;
    texCoords1[2 * vertexCount + 1] = z * inverse;
    ++vertexCount;
}

// Rebuilds the vertex list from the current field by marching cubes, starting from empty counts.
// It writes positions and texture coordinates but no normals, so computeNormals has to follow.
void MetaballField::polygonise() {
    triangleCount = 0;
    vertexCount = 0;
    // One flag per cell, so that each cube index takes eight byte loads.
    unsigned char below[kFieldCells];
    // A sample exactly at the level counts as inside. The tables rest on this one test, so the
    // same comparison must decide every corner.
    for (int i = 0; i < kFieldCells; ++i) below[i] = field[i] < kIsoLevel ? 1 : 0;
    int cornerOffset[8];
    // Turns each corner into a fixed distance in the field array, so that a cube needs only its
    // base index: corner 6, one step along each axis, is 1024 + 32 + 1 = 1057 cells away.
    for (int n = 0; n < 8; ++n) cornerOffset[n] = cellIndex(kCornerX[n], kCornerY[n], kCornerZ[n]);

    // Only the crossed edges are written for a cube; the other entries keep values from earlier
    // cubes. That does no harm as long as kCubeTriangles names only edges marked in kCubeEdges.
    Vector3 crossings[12];
    // Cubes start at samples 1 to 30 and reach sample 31, so the mesh covers -15 to 15 on each
    // axis and the indexing stays inside the grid. A surface that reaches this border is cut off
    // there and left open.
    for (int i = 1; i <= 30; ++i)
        for (int j = 1; j <= 30; ++j)
            for (int k = 1; k <= 30; ++k) {
                const int base = cellIndex(i, j, k);
                int cube = 0;
                for (int n = 0; n < 8; ++n) cube |= below[base + cornerOffset[n]] << n;
                const int edges = kCubeEdges[cube];
                // Cubes wholly inside or wholly outside have no crossed edge and end here, before
                // any interpolation.
                if (edges == 0) continue;
                for (int e = 0; e < 12; ++e) {
                    if (!(edges & (1 << e))) continue;
                    const int p = kEdgeCorners[e][0], q = kEdgeCorners[e][1];
                    // Each crossing is computed once per cube, however many of its triangles use
                    // it. The field values passed along belong to the same two corners as the
                    // points.
                    crossings[e] = crossing({static_cast<float>(i + kCornerX[p] - 16),
                                             static_cast<float>(j + kCornerY[p] - 16),
                                             static_cast<float>(k + kCornerZ[p] - 16)},
                                            field[base + cornerOffset[p]],
                                            {static_cast<float>(i + kCornerX[q] - 16),
                                             static_cast<float>(j + kCornerY[q] - 16),
                                             static_cast<float>(k + kCornerZ[q] - 16)},
                                            field[base + cornerOffset[q]]);
                }
                for (const signed char* t = kCubeTriangles[cube]; *t != -1; t += 3) {
                    for (int v = 0; v < 3; ++v) {
                        // The point is copied for each triangle instead of being shared, since
                        // each triangle needs its own flat normal at its corners.
                        const Vector3& p = crossings[t[v]];
                        appendVertex(p.x, p.y, p.z);
                    }
                    // Keeps vertexCount at three times triangleCount, which computeNormals and
                    // draw both count on.
                    ++triangleCount;
                }
            }
}

// Gives each triangle one normal, the normalised cross product of two of its edges, stored at all
// three vertices so that it shades flat. It reads the positions and counts left by polygonise.
// Both paths use the same edges and order, so the directions agree, but their approximate
// normalisations can differ slightly in length.
void MetaballField::computeNormals(bool useSSE) {
    if (!useSSE) {
        for (int t = 0; t < triangleCount; ++t) {
            // A triangle spans twelve floats, three vertices of four, and its normals lie at the
            // same offsets in their own array.
            const float* p = positions + 12 * t;
            Vector3 p0{p[0], p[1], p[2]}, p1{p[4], p[5], p[6]}, p2{p[8], p[9], p[10]};
            Vector3 n = vecFastNormalize(vecCross(p1 - p0, p2 - p0));
            for (int v = 0; v < 3; ++v) storeNormal(normals + 12 * t + 4 * v, n);
        }
        return;
    }
    // One triangle per step; the approximate reciprocal square root has no
    // Newton step. A degenerate triangle keeps a zero normal.
    const __m128 tiny = _mm_set1_ps(1e-30f);
    for (int t = 0; t < triangleCount; ++t) {
        const float* p = positions + 12 * t;
        __m128 p0 = _mm_load_ps(p);
        // Both ends of an edge have a fourth component of 1, so the difference has 0 there, and it
        // adds nothing to the length summed below.
        __m128 e1 = _mm_sub_ps(_mm_load_ps(p + 4), p0);
        __m128 e2 = _mm_sub_ps(_mm_load_ps(p + 8), p0);
        // Reorders (x, y, z, w) to (y, z, x, w).
        __m128 e1yzx = _mm_shuffle_ps(e1, e1, _MM_SHUFFLE(3, 0, 2, 1));
        __m128 e2yzx = _mm_shuffle_ps(e2, e2, _MM_SHUFFLE(3, 0, 2, 1));
        // With this arrangement the cross product comes out as (z, x, y), and the next shuffle
        // brings it back to (x, y, z). For edges (1, 0, 0) and (0, 1, 0) the difference is (1, 0,
        // 0), which the shuffle turns into the expected (0, 0, 1). It saves a shuffle over
        // computing the parts in order.
        __m128 n = _mm_sub_ps(_mm_mul_ps(e1, e2yzx), _mm_mul_ps(e1yzx, e2));
        n = _mm_shuffle_ps(n, n, _MM_SHUFFLE(3, 0, 2, 1));
        __m128 squares = _mm_mul_ps(n, n);
        // The first addition leaves x + y in the lower two lanes and z + w in the upper two; the
        // second adds the halves crosswise, so all four lanes hold the squared length.
        __m128 sum = _mm_add_ps(squares, _mm_shuffle_ps(squares, squares, _MM_SHUFFLE(2, 3, 0, 1)));
        sum = _mm_add_ps(sum, _mm_shuffle_ps(sum, sum, _MM_SHUFFLE(1, 0, 3, 2)));
        // The lower bound matters for triangles without area: the reciprocal square root of 0
        // would be infinite, and 0 times infinity is not a number. With the bound the factor is
        // finite and the product stays 0.
        n = _mm_mul_ps(n, _mm_rsqrt_ps(_mm_max_ps(sum, tiny)));
        float* out = normals + 12 * t;
        _mm_store_ps(out, n);
        _mm_store_ps(out + 4, n);
        _mm_store_ps(out + 8, n);
    }
}

// Rebuilds the mesh if the field has changed, then draws it from the vertex arrays with whatever
// textures and matrices are current. The client arrays are switched off again at the end, but face
// culling stays disabled for whatever is drawn next.
void MetaballField::draw(int envMapped, bool useSSE) {
    glDisable(GL_CULL_FACE);
    glNormal3f(1.0f, 0.0f, 0.0f);
    // Several draws of one field share a single extraction. It also means that a different useSSE
    // takes effect only after the next evaluateField.
    if (meshDirty == 1) {
        polygonise();
        // Has to come after polygonise, whose positions and triangle count it reads.
        computeNormals(useSSE);
        meshDirty = 0;
    }
    // Leaves before any client array is enabled, so there is nothing to undo on this path.
    if (triangleCount == 0) return;

    glEnableClientState(GL_NORMAL_ARRAY);
    // The stride is four floats though a normal has three, because of the padding. The vertex
    // pointer can use stride 0, as all four of its floats belong to the position.
    glNormalPointer(GL_FLOAT, 4 * sizeof(float), normals);
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(4, GL_FLOAT, 0, positions);
    // Environment mapping feeds both sets at once, the x and y coordinates to unit 0 and the x and
    // z coordinates to unit 1, so each unit needs its own array enabled and pointed.
    if (envMapped) {
        clientUnit(GL_TEXTURE0_ARB);
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        glTexCoordPointer(2, GL_FLOAT, 0, texCoords0);
        clientUnit(GL_TEXTURE1_ARB);
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        glTexCoordPointer(2, GL_FLOAT, 0, texCoords1);
    } else {
        // No unit is selected here, so the array goes to the client unit that was active on entry.
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        glTexCoordPointer(2, GL_FLOAT, 0, texCoords0);
    }
    // Both entry points are required, as arrays locked without a way to unlock them would stay
    // locked.
    const bool lock = ext::glLockArraysEXT && ext::glUnlockArraysEXT;
    // Locking comes after all pointers are set and promises that these vertices will not change
    // until the unlock, which allows the driver to process them ahead of the draw.
    if (lock) ext::glLockArraysEXT(0, vertexCount);
    glDrawElements(GL_TRIANGLES, 3 * triangleCount, GL_UNSIGNED_INT, indices);
    if (lock) ext::glUnlockArraysEXT();
    if (envMapped) {
        // Unit 1 is cleaned up first and unit 0 selected last, so that the shared disable below
        // reaches unit 0 and later code finds that unit active.
        clientUnit(GL_TEXTURE1_ARB);
        glDisableClientState(GL_TEXTURE_COORD_ARRAY);
        clientUnit(GL_TEXTURE0_ARB);
    }
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_NORMAL_ARRAY);
}
