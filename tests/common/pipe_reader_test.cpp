#include "common/pipe_reader.h"

#include <atomic>

#include <gtest/gtest.h>

namespace common {
namespace {

std::string readAll(Reader& reader, std::optional<Error>* failure = nullptr) {
    std::string out;
    std::array<char, 1000> buffer{};
    for (;;) {
        auto n = reader.Read(buffer);
        if (!n) {
            if (failure != nullptr) *failure = n.error();
            return out;
        }
        if (*n == 0) return out;
        out.append(buffer.data(), *n);
    }
}

// More bytes than the buffer holds arrive whole and in order; an error of
// the producer arrives after the bytes it wrote before it.
TEST(PipeReaderTest, BytesThenTheProducersEnd) {
    std::string expected;
    for (int i = 0; i < 5000; ++i) expected += std::to_string(i) + ",";
    for (bool fails : {false, true}) {
        PipeReader pipe(
            [&](const Writer& write) -> Status {
                for (std::size_t at = 0; at < expected.size(); at += 777) {
                    if (auto written = write(std::string_view(expected).substr(at, 777)); !written) return written;
                }
                if (fails) return Fail("the archive is corrupt");
                return {};
            },
            4096);
        std::optional<Error> failure;
        EXPECT_EQ(readAll(pipe, &failure), expected);
        EXPECT_EQ(failure.has_value(), fails);
        if (failure) {
            EXPECT_EQ(failure->Message(), "the archive is corrupt");
        }
    }
}

// A reader that goes before the end stops a producer that would write
// forever: its next write fails and the reader's destruction returns.
TEST(PipeReaderTest, ClosingTheReaderEndsTheProducer) {
    std::atomic<bool> refused = false;
    {
        PipeReader pipe(
            [&](const Writer& write) -> Status {
                for (;;) {
                    if (auto written = write(std::string(1024, 'x')); !written) {
                        refused = true;
                        return written;
                    }
                }
            },
            4096);
        std::array<char, 10> buffer{};
        ASSERT_TRUE(pipe.Read(buffer));
    }
    EXPECT_TRUE(refused);
}

}  // namespace
}  // namespace common
