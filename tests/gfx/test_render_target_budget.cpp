// The render-target budget: its default from the machine's memory and what the GL driver reports,
// the limit a setting gives, and what charges hold against it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include "engine/gfx/RenderTargetBudget.h"
#include "tests/gfx/support/GlTestContext.h"
#include "tests/gfx/support/GlTrace.h"

using engine::renderer::RenderTargetBudget;
using engine::renderer::RenderTargetCharge;

namespace {

class RenderTargetBudgetTest : public gfxtest::GlTest {
protected:
    void TearDown() override {
        RenderTargetBudget::setLimit(0);
        gfxtest::GlTest::TearDown();
    }
};

TEST_F(RenderTargetBudgetTest, TheDefaultIsAShareOfMemoryCappedByTheVideoMemoryGlReports) {
    const uint64_t physical = static_cast<uint64_t>(sysconf(_SC_PHYS_PAGES)) * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    const uint64_t machine = RenderTargetBudget::getDefaultLimit();
    EXPECT_EQ(machine, std::min(physical / 8, RenderTargetBudget::kMostDefaultBytes));

    // A driver that reports its memory (in KiB) gets at most half of it; the extension must be named
    // whole in the list.
    const struct {
        const char* extensions;
        unsigned int query;
        int kibibytes;
        uint64_t expected;
    } drivers[] = {
        {"GL_OES_a GL_NVX_gpu_memory_info GL_OES_b", 0x9047, 262144, uint64_t{128} << 20},
        {"GL_ATI_meminfo", 0x87FC, 131072, uint64_t{64} << 20},
        {"GL_NVX_gpu_memory_info_more GL_ATI_meminfo_too", 0x9047, 131072, machine},
        {"GL_NVX_gpu_memory_info", 0x9047, 0, machine},
    };
    for (const auto& driver : drivers) {
        SCOPED_TRACE(driver.extensions);
        gltrace::clearFakes();
        gltrace::fakeString(GL_EXTENSIONS, driver.extensions);
        gltrace::fakeIntegers(driver.query, {driver.kibibytes, 0, 0, 0});
        EXPECT_EQ(RenderTargetBudget::getDefaultLimit(), std::min(machine, driver.expected));
        EXPECT_EQ(RenderTargetBudget::getLimit(), std::min(machine, driver.expected));
    }
    gltrace::clearFakes();

    // A setting replaces the default; 0 goes back to it.
    RenderTargetBudget::setLimit(4096);
    EXPECT_EQ(RenderTargetBudget::getLimit(), 4096u);
    RenderTargetBudget::setLimit(0);
    EXPECT_EQ(RenderTargetBudget::getLimit(), machine);
}

TEST_F(RenderTargetBudgetTest, ChargesHoldWhatTheBudgetAllowsAndGiveItBack) {
    const uint64_t before = RenderTargetBudget::getUsedBytes();
    RenderTargetBudget::setLimit(before + 1000);
    {
        RenderTargetCharge first;
        RenderTargetCharge second;
        EXPECT_TRUE(first.take(600));
        EXPECT_FALSE(second.take(401));  // 1001 would pass the budget
        EXPECT_EQ(second.bytes(), 0u);
        EXPECT_TRUE(second.take(400));
        EXPECT_EQ(RenderTargetBudget::getUsedBytes(), before + 1000);
        // A target may shrink, and grow within what the others leave.
        EXPECT_TRUE(first.take(100));
        EXPECT_FALSE(first.take(601));
        EXPECT_EQ(first.bytes(), 100u);
        EXPECT_TRUE(first.take(600));
        EXPECT_EQ(RenderTargetBudget::refusalReason(first.bytes(), 700),
                  "render targets would hold 1100 bytes, more than their budget of " + std::to_string(before + 1000) +
                      " bytes (render_targets_max_bytes)");
        RenderTargetCharge moved(std::move(first));
        EXPECT_EQ(moved.bytes(), 600u);
        EXPECT_EQ(first.bytes(), 0u);
        EXPECT_EQ(RenderTargetBudget::getUsedBytes(), before + 1000);
    }
    EXPECT_EQ(RenderTargetBudget::getUsedBytes(), before);
    // Sizes whose bytes pass what 64 bits hold are refused, not wrapped into small ones.
    EXPECT_EQ(RenderTargetBudget::textureBytes(GL_RGBA, GL_UNSIGNED_BYTE, uint64_t{1} << 40, uint64_t{1} << 40),
              UINT64_MAX);
    EXPECT_FALSE(RenderTargetBudget::allows(0, UINT64_MAX));
}

}  // namespace
