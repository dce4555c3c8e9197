// Native hook registry.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "selfheal/mod_hooks.h"
#include "selfheal/selfheal.h"

namespace {

// Log of the hooks that ran, in order; tests clear it before a call whose order or silence they
// check.
std::vector<std::string> g_calls;

bool accept(uint32_t, bool, RuntimeCpuState* cpu) {
  g_calls.push_back("accept");
  cpu->R[0] = 111;
  return true;
}
// Changes R0 and the top four status bits before refusing, so the test can see whether the
// registry puts the caller's state back.
bool decline(uint32_t, bool, RuntimeCpuState* cpu) {
  g_calls.push_back("decline");
  cpu->R[0] = 999;
  cpu->cpsr ^= 0xF0000000u;
  return false;
}

// The registry only grows, so the whole life of one table is one test.
TEST(ModHooks, RegistryLifecycle) {
  // Refusals.
  EXPECT_FALSE(gba_mod_hook_register(nullptr, 0x08000000, 1, accept));
  // Each refusal differs from a valid call in one argument: here the empty name, then the missing
  // function, a mode other than 0 or 1, an odd address, and an ARM address that is not a multiple
  // of 4.
  EXPECT_FALSE(gba_mod_hook_register("", 0x08000000, 1, accept));
  EXPECT_FALSE(gba_mod_hook_register("x", 0x08000000, 1, nullptr));
  EXPECT_FALSE(gba_mod_hook_register("x", 0x08000000, 2, accept));
  EXPECT_FALSE(gba_mod_hook_register("x", 0x08000001, 1, accept));
  EXPECT_FALSE(gba_mod_hook_register("x", 0x08000002, 0, accept));
  EXPECT_FALSE(gba_mod_hook_set_enabled("none", true));

  // Two hooks at one address: the first registered runs first; a decline leaves no trace.
  ASSERT_TRUE(gba_mod_hook_register("first", 0x08000100, 1, decline));
  ASSERT_TRUE(gba_mod_hook_register("second", 0x08000100, 1, accept));
  RuntimeCpuState cpu{};
  cpu.R[0] = 5;
  EXPECT_EQ(gba_mod_function_entry(0x08000100, 1, &cpu), 0u) << "disabled hooks never run";
  EXPECT_TRUE(g_calls.empty());
  EXPECT_EQ(g_gba_mod_hooks_on, 0u) << "translated code skips the check while nothing is enabled";
  ASSERT_TRUE(gba_mod_hook_set_enabled("first", true));
  ASSERT_TRUE(gba_mod_hook_set_enabled("first", true));
  EXPECT_EQ(g_gba_mod_hooks_on, 1u);
  // Bit 0 of the entry address is ignored for matching, so 0x08000101 reaches the hook at
  // 0x08000100.
  EXPECT_EQ(gba_mod_function_entry(0x08000101, 1, &cpu), 0u);
  // The declining hook had set R0 to 999 and the status to 0xF0000000; 5 and 0 show that both were
  // restored.
  EXPECT_EQ(cpu.R[0], 5u);
  EXPECT_EQ(cpu.cpsr, 0u);
  ASSERT_TRUE(gba_mod_hook_set_enabled("second", true));
  g_calls.clear();
  EXPECT_EQ(gba_mod_function_entry(0x08000101, 1, &cpu), 1u);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"decline", "accept"}));
  EXPECT_EQ(cpu.R[0], 111u);
  // A hit is an accepted call; the two declines so far are not counted.
  EXPECT_EQ(gba_mod_hook_hits(), 1u);
  EXPECT_EQ(gba_mod_function_entry(0x08000100, 0, &cpu), 0u) << "other instruction set";
  EXPECT_EQ(gba_mod_function_entry(0x08000100, 1, nullptr), 0u);

  // Enabling twice counted once: one disable of each name switches the check off entirely.
  EXPECT_TRUE(gba_mod_hook_enabled("first"));
  gba_mod_hook_set_enabled("first", false);
  EXPECT_EQ(g_gba_mod_hooks_on, 1u) << "one hook is still enabled";
  gba_mod_hook_set_enabled("second", false);
  EXPECT_EQ(g_gba_mod_hooks_on, 0u);
  EXPECT_FALSE(gba_mod_hook_enabled("first"));
  g_calls.clear();
  EXPECT_EQ(gba_mod_function_entry(0x08000100, 1, &cpu), 0u);
  EXPECT_TRUE(g_calls.empty());

  // 32 at most; a repeat of an existing registration still succeeds when full.
  static std::vector<std::string> names;
  // All names are made before the first registration, because growing the vector can move the
  // strings and change their character pointers. The vector is static so those pointers stay valid
  // for the rest of the process.
  for (int i = 0; i < 40; ++i) names.push_back("h" + std::to_string(i));
  int added = 2;
  // Starts at 2 for "first" and "second", so h0 to h29 fill the table; the step of 4 keeps the ARM
  // addresses aligned.
  for (int i = 0; added < 32; ++i, ++added) ASSERT_TRUE(gba_mod_hook_register(names[i].c_str(), 0x08001000 + 4 * i, 0, accept));
  // Name and address are both new and valid, which leaves the full table as the reason for
  // refusal.
  EXPECT_FALSE(gba_mod_hook_register("h39", 0x08002000, 0, accept));
  EXPECT_TRUE(gba_mod_hook_register("first", 0x08000100, 1, decline));

  gba_mod_hook_set_enabled("h0", true);
  EXPECT_EQ(g_gba_mod_hooks_on, 1u);
  gba_mod_hooks_disable_all();
  EXPECT_EQ(g_gba_mod_hooks_on, 0u);
  EXPECT_FALSE(gba_mod_hook_enabled("h0"));
  EXPECT_EQ(gba_mod_function_entry(0x08001000, 0, &cpu), 0u);
}

}  // namespace
