/*
 * Tests the memory figures and warnings answered to the page, and the detection of out-of-memory
 * text. memory_status_of turns total and available bytes into whole MiB and a float usage percent,
 * and to_record writes them as JSON. memory_warning compares the available memory with a
 * threshold. check_memory_warning reads host memory through platform::HostMemory, which
 * FixedMemory replaces with a fixed sequence of snapshots.
 */
#include <gtest/gtest.h>

#include "ollama/commands.hpp"
#include "ollama/memory_status.hpp"
#include "support/run_task.hpp"

namespace corvala::ollama {
namespace {

// One mebibyte in bytes, used to build the byte figures.
constexpr std::uint64_t MiB = 1ull << 20;

// Gives its snapshots in order and then repeats the last one. It needs at least one snapshot.
class FixedMemory : public platform::HostMemory {
 public:
  explicit FixedMemory(std::vector<platform::MemoryFigures> snapshots) : snapshots_(std::move(snapshots)) {}
  platform::MemoryFigures read() override {
    // std::min clamps the index to the last snapshot once next_ has passed the end.
    auto f = snapshots_[std::min(next_, snapshots_.size() - 1)];
    ++next_;
    return f;
  }

 private:
  std::vector<platform::MemoryFigures> snapshots_;
  std::size_t next_ = 0;
};

// Each figure is floored to whole MiB: MiB + 1 bytes is 1 MiB, and 2 bytes is 0. Used and the
// percent come from the bytes, so (MiB - 1) / (MiB + 1) gives 99.99981. Zero total gives 0.0, and
// available above total gives no used memory and 0.0. The percent is written as the shortest float
// text, as in 66.666664.
TEST(MemoryStatus, FiguresFromBytes) {
  struct Case {
    platform::MemoryFigures figures;
    const char* json;
  } cases[] = {
      {{16384 * MiB, 4096 * MiB}, R"({"total_mb":16384,"used_mb":12288,"available_mb":4096,"usage_percent":75.0})"},
      {{16384 * MiB, 1024 * MiB}, R"({"total_mb":16384,"used_mb":15360,"available_mb":1024,"usage_percent":93.75})"},
      {{3 * MiB, MiB}, R"({"total_mb":3,"used_mb":2,"available_mb":1,"usage_percent":66.666664})"},
      {{MiB + 1, 2}, R"({"total_mb":1,"used_mb":0,"available_mb":0,"usage_percent":99.99981})"},
      {{0, 0}, R"({"total_mb":0,"used_mb":0,"available_mb":0,"usage_percent":0.0})"},
      {{MiB, 2 * MiB}, R"({"total_mb":1,"used_mb":0,"available_mb":2,"usage_percent":0.0})"},  // available > total
      {{2 * MiB, 2 * MiB}, R"({"total_mb":2,"used_mb":0,"available_mb":2,"usage_percent":0.0})"},
      {{3 * MiB, 2 * MiB}, R"({"total_mb":3,"used_mb":1,"available_mb":2,"usage_percent":33.333332})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_record(memory_status_of(c.figures)).dump(), c.json);
  }
}

// float_number must write text that reads back to the same float and always contains '.' or 'e'.
// Fifty therefore reads back as a floating-point number, not an integer.
TEST(MemoryStatus, UsagePercentReadsBackAsTheSameFloat) {
  for (float v : {0.1f, 1.0f / 3.0f, 12.345678f, 99.99999f, 50.0f, 1e-7f}) {
    auto text = float_number(v).dump();
    EXPECT_EQ(std::stof(text), v) << text;
    EXPECT_NE(text.find_first_of(".e"), std::string::npos) << text;
  }
}

// The threshold is total / 5, capped at 2048, and memory is low only below it. For 8192 the
// threshold is 1638, so 1637 is low and 1638 is not. For 4 the threshold is 0, which nothing is
// below.
TEST(MemoryWarning, ThresholdIsAFifthOfTotalAtMost2048) {
  struct Case {
    std::uint64_t total_mb;
    std::uint64_t available_mb;
    bool low;
  } cases[] = {
      {16384, 2047, true}, {16384, 2048, false}, {8192, 1637, true}, {8192, 1638, false},
      {4, 0, false},  // threshold 0: never low
      {100000, 2047, true}, {100000, 2048, false},
  };
  for (const auto& c : cases) {
    auto status = memory_status_of({c.total_mb * MiB, c.available_mb * MiB});
    // The same status is passed as both arguments, so the one snapshot decides both the flag and
    // the message.
    auto warning = memory_warning(status, status);
    EXPECT_EQ(warning["is_low"], c.low) << c.total_mb << "/" << c.available_mb;
    EXPECT_EQ(warning["message"].is_null(), !c.low);
  }
}

// Memory is read twice: status comes from the first reading (50%), and the message from the second
// (1024 of 16384 MB). The second reading's 93.75% is printed to one decimal as 93.8%. Index 1 of
// the dump means is_low is the first key.
TEST(MemoryWarning, MessageFromTheSecondSnapshotStatusFromTheFirst) {
  FixedMemory memory({{16384 * MiB, 8192 * MiB}, {16384 * MiB, 1024 * MiB}});
  // check_memory_warning returns a task, which run_task runs to its result.
  auto answer = testing::run_task(check_memory_warning(memory));
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["is_low"], true);
  EXPECT_EQ((*answer)["message"],
            "Low memory warning: Only 1024 MB available out of 16384 MB total (93.8% used). Consider closing other "
            "applications or using a smaller model to avoid out-of-memory errors.");
  EXPECT_EQ((*answer)["status"].dump(),
            R"({"total_mb":16384,"used_mb":8192,"available_mb":8192,"usage_percent":50.0})");
  EXPECT_EQ(answer->dump().find("\"is_low\""), 1u);  // key order: is_low, message, status
}

// Phrases match anywhere and in any case, so "zoom" contains "oom". "requires more memory" does
// not match without "system", and a double space breaks "out of memory". Each match gives four
// suggestions, and no match gives none.
TEST(OomDetection, PhrasesAnywhereInAnyCase) {
  struct Case {
    const char* text;
    bool oom;
  } cases[] = {
      {"CUDA Out Of Memory", true},
      {"OOM killed", true},
      {"No room left on device", true},
      {"zoom failed", true},
      {"NOT ENOUGH MEMORY for model", true},
      {"Memory Allocation Failed", true},
      {"runtime: cannot allocate memory", true},
      {"Insufficient Memory: need 8 GiB", true},
      {"model requires more system memory (41.8 GiB) than is available (7.6 GiB)", true},
      {"Model REQUIRES more System Memory", true},
      {"requires more memory", false},
      {"", false},
      {"memory usage high", false},
      {"out of  memory", false},
      {"İNSUFFICIENT MEMORY", false},  // the dotted capital I lower-cases to "i" plus a combining dot
      {"connection refused", false},
  };
  for (const auto& c : cases) {
    auto r = oom_detection(c.text);
    EXPECT_EQ(r["is_oom"], c.oom) << c.text;
    EXPECT_EQ(r["suggestions"].size(), c.oom ? 4u : 0u) << c.text;
  }
  // The exact dump fixes the suggestions' wording and their order.
  EXPECT_EQ(oom_detection("oom").dump(),
            R"({"is_oom":true,"suggestions":["Close other applications to free up memory",)"
            R"x("Use a smaller model (e.g., switch from 13B to 7B parameters)",)x"
            R"("Reduce the context length of your conversation","Restart Ollama to release cached memory"]})");
}

}  // namespace
}  // namespace corvala::ollama
