// The check of a pattern-scatter node's PatternProgram before its graph is accepted. The program
// comes from the graph file and the interpreter follows it without further tests, so every node
// it can reach is proven here: the node's words, the constant transforms (16 words) and the code
// entries it names lie inside the blob and the code section; shapes are below 17, ImageSplatModes
// below 12 and static image indices below the node's image input count; no node is its own
// ancestor; and no path from the root is longer than kMaxPatternNesting steps of any kind.
//
// A program may share nodes as a DAG: the walk keeps one entry per node in a PatternNodeMemo
// (the height below it and the image inputs its subtree needs), so each node is checked once,
// however many paths reach it, and programs of several nodes can share one memo.
#pragma once

#include <velnorath/velnorath.h>

#include <cstdint>

#include "graph/decoders/node_record.h"
#include "graph/decoders/pattern_node_memo.h"

namespace velnorath {

// Checks the program whose root is at root (inside c's blob) for a node with imageInputCount
// image inputs. VelnorathSuccess, VelnorathMalformedGraph, or VelnorathOutOfMemory when the memo
// could not grow. The walk's own stack is bounded by the nesting limit, not by the program.
VelnorathErrorCode checkPatternProgram(const EvaluationContext* c, const uint8_t* root, uint32_t imageInputCount,
                                       PatternNodeMemo* memo);

}  // namespace velnorath
