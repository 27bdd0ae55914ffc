// The publisher key of a build profile: where its file is looked for, what it puts into the
// engine settings, and that a key file that does not read stops the run before any download.
#include "kiv/updater/trusted_key.h"

#include <gtest/gtest.h>

#include <fstream>

#include "kiv/trust/ed25519_key.h"
#include "kiv/updater/build_profile.h"
#include "kiv/updater/updater_parameters.h"

namespace kiv::updater {
namespace {

namespace fs = std::filesystem;

class TrustedKeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_ = fs::temp_directory_path() /
               ("kiv-trusted-key-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(scratch_);
    fs::create_directories(scratch_ / "apps" / "updater");
    parameters_.programPath = (scratch_ / "apps" / "updater" / "kemba-updater").string();
    parameters_.dataFolder = (scratch_ / "tmp" / "Kemba" / "Corvan Update" / "KLV").string();
  }
  void TearDown() override { fs::remove_all(scratch_); }

  BuildProfile Naming(const std::string& keyFile) const {
    BuildProfile profile;
    profile.values["supportHost"] = "support.example";
    if (!keyFile.empty()) profile.values[kTrustedKeyFileValue] = keyFile;
    return profile;
  }

  void Write(const fs::path& path, const std::string& text) const {
    std::ofstream(path, std::ios::binary) << text;
  }

  fs::path scratch_;
  UpdaterParameters parameters_;
};

TEST_F(TrustedKeyTest, KeyFileIsTakenFromTheProgramsFolder) {
  const std::string program = "/opt/kemba/bin/kemba-updater";
  EXPECT_EQ(ProfileKeyFile(Naming(""), program), fs::path());
  EXPECT_EQ(ProfileKeyFile(Naming("publisher.pub"), program), "/opt/kemba/bin/publisher.pub");
  EXPECT_EQ(ProfileKeyFile(Naming("../../keys/p.pub"), program), "/opt/keys/p.pub");
  EXPECT_EQ(ProfileKeyFile(Naming("/etc/kemba/p.pub"), program), "/etc/kemba/p.pub");
  // A relative key path never falls back on the current folder.
  EXPECT_THROW(ProfileKeyFile(Naming("p.pub"), ""), TrustedKeyException);
  EXPECT_THROW(ProfileKeyFile(Naming("p.pub"), "bin/kemba-updater"), TrustedKeyException);

  // The demo build names the key pair scripts/demo makes in the build folder: two levels above
  // the program (build/apps/kemba-updater).
  EXPECT_EQ(ProfileKeyFile(ProgramBuildProfile(), "/b/apps/kemba-updater/kemba-updater-demo"),
            "/b/demo-key/demo.pub");
}

TEST_F(TrustedKeyTest, NamedKeyBecomesTheOnlyTrustedKey) {
  fs::create_directories(scratch_ / "keys");
  const trust::PublicKey key = trust::WriteKeyPair(scratch_ / "keys" / "publisher");
  EngineSettings settings(4);
  settings.trustedKeys = {"left over"};

  // No key named: the settings stay as they are, nothing is checked beyond them.
  EngineSettings untouched = settings;
  ApplyProfileKey(Naming(""), parameters_, untouched);
  EXPECT_EQ(untouched.trustedKeys, settings.trustedKeys);
  EXPECT_EQ(untouched.sequenceStateFolder, "");

  ApplyProfileKey(Naming("../../keys/publisher.pub"), parameters_, settings);
  ASSERT_EQ(settings.trustedKeys.size(), 1u);
  EXPECT_EQ(trust::PublicKey::FromText(settings.trustedKeys[0]).Bytes(), key.Bytes());
  // The accepted sequences live in the updater's data folder, in a folder of their own.
  EXPECT_EQ(settings.sequenceStateFolder, parameters_.dataFolder + "/trust");
}

// Fail closed: a key file that is missing or does not read is an error naming the file, and the
// settings get no trusted key at all (which would mean: check nothing).
TEST_F(TrustedKeyTest, KeyFileThatDoesNotReadIsAnError) {
  trust::WriteKeyPair(scratch_ / "pair");
  fs::create_directories(scratch_ / "folder.pub");
  Write(scratch_ / "garbled.pub", "kiv-ed25519 not-base64!\n");
  Write(scratch_ / "empty.pub", "");
  Write(scratch_ / "other-kind.pub", "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl\n");
  const char* const kFiles[] = {"missing.pub", "folder.pub", "garbled.pub",
                                "empty.pub",   "pair.key",   "other-kind.pub"};
  for (const char* name : kFiles) {
    SCOPED_TRACE(name);
    const fs::path file = scratch_ / name;
    EngineSettings settings(4);
    try {
      ApplyProfileKey(Naming(file.string()), parameters_, settings);
      ADD_FAILURE() << "accepted";
    } catch (const TrustedKeyException& e) {
      EXPECT_NE(std::string(e.what()).find(file.string()), std::string::npos) << e.what();
    }
    EXPECT_TRUE(settings.trustedKeys.empty());
    EXPECT_EQ(settings.sequenceStateFolder, "");
  }
}

}  // namespace
}  // namespace kiv::updater
