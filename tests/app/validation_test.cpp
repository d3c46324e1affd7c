/*
 * Checks which profile names and region names are accepted, by running good and bad samples
 * through one predicate for each.
 */
#include "utils/validation.h"

#include <gtest/gtest.h>

// Only ASCII letters, digits, underscore and hyphen pass, so separators and dots cannot appear in
// a name.
TEST(Validation, ProfileNames) {
  for (const char* ok : {"a", "Prod_2", "my-profile", "A-Z_a-z_0-9"})
    EXPECT_TRUE(vorn::is_valid_profile_name(ok)) << ok;
  for (const char* bad : {"", "has space", "../etc", "a/b", "dots.no", "ü", "semi;colon", "[x]"})
    EXPECT_FALSE(vorn::is_valid_profile_name(bad)) << bad;
  // The longest accepted name is 100 characters.
  EXPECT_TRUE(vorn::is_valid_profile_name(std::string(100, 'x')));
  EXPECT_FALSE(vorn::is_valid_profile_name(std::string(101, 'x')));
}

// Matching covers the whole text, so a valid region followed by .evil.com or /x fails.
TEST(Validation, Regions) {
  for (const char* ok :
       {"us-west-2", "eu-central-1", "ap-southeast-10", "us-gov-west-1", "cn-north-1"})
    EXPECT_TRUE(vorn::is_valid_region(ok)) << ok;
  for (const char* bad : {"", "us", "u-west-2", "US-west-2", "us-", "us--west",
                          "us-west-2.evil.com", "us-west-2/x", "us_west_2", "-us-west"})
    EXPECT_FALSE(vorn::is_valid_region(bad)) << bad;
}
