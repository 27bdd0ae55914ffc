// The geofence: the package's country policy against the client's country code, including the
// empty code that stands for a geolocation service without a usable answer.
#include "kiv/pipeline/geofence_work.h"

#include <gtest/gtest.h>

#include "kiv/manifest/standard_geolocation_manifest.h"
#include "kiv/transfer/transfer_error_data.h"
#include "pipeline/package_work_test_support.h"

namespace kiv {
namespace {

// Builds a package manifest whose version carries the given policy and country codes; an empty
// policy leaves out the version element, so the package has no country policy at all.
std::shared_ptr<PackageManifest> PackageWithPolicy(const std::string& policy,
                                                   const std::vector<std::string>& codes) {
  std::string version;
  if (!policy.empty()) {
    version = "<version><id>1</id><policy>" + policy + "</policy><countryCodes>";
    for (const auto& code : codes) version += "<countryCode>" + code + "</countryCode>";
    version += "</countryCodes></version>";
  }
  return test::ParsePackage(
      "<package><id>p</id><name>n</name><partnerId>q</partnerId><versionId>1</versionId>" +
      version + "<files/></package>");
}

std::shared_ptr<GeolocationManifest> Country(const std::string& code) {
  // An empty code gives a geolocation that was never loaded, which stands for a service that gave
  // no usable answer.
  if (code.empty()) return std::make_shared<StandardGeolocationManifest>();
  auto geolocation = std::make_shared<StandardGeolocationManifest>();
  boost::property_tree::ptree tree;
  // The address is from the documentation range; only the country code is under test here.
  tree.put("ip", "192.0.2.7");
  tree.put("country_code", code);
  geolocation->Load(tree);
  return geolocation;
}

TEST(GeofenceWorkTest, PolicyDecidesAndARefusalNamesTheCountry) {
  struct Case {
    const char* name;
    const char* policy;  // "" for a package without a version element
    std::vector<std::string> codes;
    const char* country;  // "" for a service that gave no country
    bool allowed;
  };
  // An empty country passes a blacklist but fails a whitelist, and codes are compared exactly, so
  // "se" does not match a whitelisted "SE".
  const Case kCases[] = {
      {"no restriction", "", {}, "AQ", true},
      {"policy None", "None", {}, "AQ", true},
      {"blacklisted", "Blacklist", {"AQ", "BV"}, "AQ", false},
      {"not blacklisted", "Blacklist", {"AQ", "BV"}, "SE", true},
      {"blacklist, no country", "Blacklist", {"AQ"}, "", true},
      {"whitelisted", "Whitelist", {"SE"}, "SE", true},
      {"not whitelisted", "Whitelist", {"SE"}, "NO", false},
      {"whitelist, no country", "Whitelist", {"SE"}, "", false},
      {"case matters", "Whitelist", {"SE"}, "se", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto transfer = std::make_shared<test::FakeTransferWorkInterface>();
    transfer->package = PackageWithPolicy(c.policy, c.codes);
    transfer->geolocation = Country(c.country);
    // The work reads the package and geolocation from the fake transfer, so both are set before
    // Run.
    const WorkStatus status = std::make_shared<GeofenceWork>(transfer)->Run();
    if (c.allowed) {
      EXPECT_EQ(status.result, WorkResult::Success);
      // An allowed transfer ends with no status data.
      EXPECT_FALSE(status.data);
      continue;
    }
    EXPECT_EQ(status.result, WorkResult::FatalError);
    auto data = std::dynamic_pointer_cast<TransferErrorData>(status.data);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->ToTransferError(), TransferError::Geofenced);
    // The refusal names the client's country after "Geofence|", e.g. "Geofence|NO" for the
    // not-whitelisted case, or just "Geofence|" when the service gave no country.
    EXPECT_EQ(data->GetErrorMessage(), std::string("Geofence|") + c.country);
  }
}

TEST(GeofenceWorkTest, MissingManifestIsAnInternalError) {
  // Pass 0 sets only the package and pass 1 only the geolocation, so each manifest is missing
  // once; either absence gives the same internal error and message.
  for (int missing = 0; missing < 2; ++missing) {
    auto transfer = std::make_shared<test::FakeTransferWorkInterface>();
    if (missing == 0) transfer->package = PackageWithPolicy("", {});
    if (missing == 1) transfer->geolocation = Country("SE");
    const WorkStatus status = std::make_shared<GeofenceWork>(transfer)->Run();
    EXPECT_EQ(status.result, WorkResult::FatalError);
    auto data = std::dynamic_pointer_cast<TransferErrorData>(status.data);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->ToTransferError(), TransferError::InternalError);
    EXPECT_EQ(data->GetErrorMessage(),
              "GeofenceWork::ExecuteTask called without package or geolocation");
  }
}

}  // namespace
}  // namespace kiv
