// Replays a fuzz target's seed corpus in a test: every regular file of the folder is read into an
// allocation of exactly its size (so AddressSanitizer sees a read past its end) and handed to the
// visitor with its name, under a trace naming the file. The folder must exist and hold a file.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace velnorath::test {

// visit(const std::string& name, const uint8_t* data, size_t size) for every file of the corpus.
template <class Visit>
void replayCorpus(const std::filesystem::path& corpus, Visit visit) {
    ASSERT_TRUE(std::filesystem::is_directory(corpus)) << corpus;
    uint32_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
        if (!entry.is_regular_file()) continue;
        const std::string name = entry.path().filename().string();
        SCOPED_TRACE(name);
        std::ifstream file(entry.path(), std::ios::binary);
        const std::vector<char> contents((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        std::unique_ptr<uint8_t[]> bytes(new uint8_t[contents.empty() ? 1 : contents.size()]);
        std::copy(contents.begin(), contents.end(), bytes.get());
        visit(name, static_cast<const uint8_t*>(bytes.get()), contents.size());
        ++files;
    }
    EXPECT_GT(files, 0u);
}

}  // namespace velnorath::test
