// Replays a fuzz target's corpus: every input (seeds and past findings) goes through the
// target's entry function, whose own checks and the sanitizers judge it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

TEST(FuzzCorpus, ZORVIK_FUZZ_TARGET) {
  std::vector<std::string> inputs;
  for (const auto &e : std::filesystem::directory_iterator(ZORVIK_FUZZ_CORPUS))
    if (e.is_regular_file()) inputs.push_back(e.path().string());
  std::sort(inputs.begin(), inputs.end());
  ASSERT_FALSE(inputs.empty()) << "no inputs in " << ZORVIK_FUZZ_CORPUS;
  for (const std::string &path : inputs) {
    SCOPED_TRACE(path);
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    std::string data = s.str();
    EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(data.data()), data.size()), 0);
  }
}
