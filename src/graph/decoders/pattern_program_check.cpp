#include "graph/decoders/pattern_program_check.h"

#include <algorithm>

#include "graph/decoders/pattern_program_format.h"
#include "pattern/pattern_shapes.h"

namespace velnorath {

namespace {

// Memo values: a node on the walk's current path, or a checked node with the longest path below
// it (0-255) and the image inputs its subtree's static indices need (0-256).
constexpr uint32_t kOnPath = 0x80000000;
constexpr uint32_t kChecked = 0x40000000;
constexpr uint32_t kHeightMask = 0xFF;
constexpr uint32_t kImagesShift = 8;
constexpr uint32_t kImagesMask = 0x1FF;

uint32_t checkedValue(uint32_t height, uint32_t images) { return kChecked | height | images << kImagesShift; }
uint32_t heightOf(uint32_t value) { return value & kHeightMask; }
uint32_t imagesOf(uint32_t value) { return (value >> kImagesShift) & kImagesMask; }

// One node of the walk's path.
struct PathStep {
    const uint8_t* node;
    uint32_t offset;
    uint32_t nextChild;
    ProgramChildWords children;
    uint32_t height;  // longest path below the node found so far
    uint32_t images;  // image inputs needed by the node and the children seen so far
};

// Checks the node at offset on its own: its words, what they name, and the image inputs it needs
// itself. Null when anything lies outside its bounds.
const uint8_t* checkProgramNode(const EvaluationContext* c, uint32_t offset, uint32_t* images) {
    const uint8_t* head = blobRange(c, offset, 1, 4);
    if (head == nullptr) return nullptr;
    const uint8_t* node = blobRange(c, offset, programNodeWords(head), 4);
    if (node == nullptr) return nullptr;
    uint32_t entry = 0;
    if (programNodeCode(node, &entry) && !isCodeEntry(c, entry)) return nullptr;
    *images = 0;
    if (programNodeKind(node) != PatternProgramNodeKind::Quadrant) return node;
    if (transformSourceOf(node) == TransformSource::ConstantTransform &&
        blobRange(c, programWord(node, 1), kPatternTransformWords, 4) == nullptr) {
        return nullptr;
    }
    switch (patternTypeOf(node)) {
        case PatternType::Shape:
            if (programNodeByte3(node) >= kPatternShapeCount) return nullptr;
            break;
        case PatternType::Image:
            if (imageSplatModeOf(node) >= kImageSplatModeCount) return nullptr;
            if (!imageIndexFromCode(node)) *images = programNodeByte3(node) + 1;
            break;
        default:
            break;
    }
    return node;
}

// Takes a finished child's values into its parent at level `level`; false when the path through
// it is longer than the nesting limit.
bool mergeChild(PathStep* parent, uint32_t level, uint32_t childValue) {
    parent->height = std::max(parent->height, heightOf(childValue) + 1);
    parent->images = std::max(parent->images, imagesOf(childValue));
    return level + parent->height <= kMaxPatternNesting;
}

}  // namespace

VelnorathErrorCode checkPatternProgram(const EvaluationContext* c, const uint8_t* root, uint32_t imageInputCount,
                                       PatternNodeMemo* memo) {
    const uint32_t rootOffset = uint32_t(root - c->layout.blobStart);
    bool inserted = false;
    uint32_t* slot = findPatternNodeMemo(memo, rootOffset, &inserted);
    if (slot == nullptr) return VelnorathOutOfMemory;
    uint32_t rootValue = *slot;

    if (inserted) {
        PathStep path[kMaxPatternNesting + 1];
        uint32_t depth = 0;
        auto push = [&](uint32_t offset, uint32_t* memoSlot) {
            uint32_t images = 0;
            const uint8_t* node = checkProgramNode(c, offset, &images);
            if (node == nullptr) return false;
            *memoSlot = kOnPath;
            path[depth++] = PathStep{node, offset, 0, programChildWords(node), 0, images};
            return true;
        };
        if (!push(rootOffset, slot)) return VelnorathMalformedGraph;
        while (depth != 0) {
            PathStep* top = &path[depth - 1];
            if (top->nextChild < top->children.count) {
                const uint32_t child = programWord(top->node, top->children.first + top->nextChild++);
                if (child == 0) continue;
                uint32_t* childSlot = findPatternNodeMemo(memo, child, &inserted);
                if (childSlot == nullptr) return VelnorathOutOfMemory;
                if (!inserted) {
                    // A node on the path is an ancestor: the program would never end.
                    if ((*childSlot & kOnPath) != 0 || !mergeChild(top, depth - 1, *childSlot)) {
                        return VelnorathMalformedGraph;
                    }
                    continue;
                }
                if (depth > kMaxPatternNesting || !push(child, childSlot)) return VelnorathMalformedGraph;
                continue;
            }
            const uint32_t value = checkedValue(top->height, top->images);
            *findPatternNodeMemo(memo, top->offset, &inserted) = value;
            if (--depth == 0) {
                rootValue = value;
            } else if (!mergeChild(&path[depth - 1], depth - 1, value)) {
                return VelnorathMalformedGraph;
            }
        }
    } else if ((rootValue & kOnPath) != 0) {
        return VelnorathMalformedGraph;
    }
    return imagesOf(rootValue) <= imageInputCount ? VelnorathSuccess : VelnorathMalformedGraph;
}

}  // namespace velnorath
