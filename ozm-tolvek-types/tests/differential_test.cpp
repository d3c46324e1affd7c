// Date-time and float texts against an independent reference: a script
// started as a child process prints cases, one a line.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>

#include "ozm_tolvek_types/date_time.h"
#include "ozm_tolvek_types/primitive.h"
#include "ozm_tolvek_types/testing/reference_script.h"

using namespace ozm_tolvek_types;

namespace {

// Output fields are split on white space by the reader, so no field may hold a blank, which is why
// the HTTP date is printed with underscores. The seed is fixed so that a failing case comes up
// again. layout takes the shortest digits and the place p of the decimal point: with hi 16 and lo
// -4, 0.00001 has digits 1 and k -5, so p is -4 and it prints plainly, while 1e-6 gives p -5 and
// the exponent form. The F cases try 1 to 17 digits until the text reads back as the same float.
constexpr const char* kScript = R"PY(
import calendar, random, struct, datetime, email.utils
from decimal import Decimal
r = random.Random(7)
utc = datetime.timezone.utc
for _ in range(3000):
    secs = r.randint(-62135596800, 253402300799)
    micros = r.choice([0, r.randint(0, 999999)])
    d = datetime.datetime.fromtimestamp(secs, utc).replace(microsecond=micros)
    iso = d.isoformat().replace("+00:00", "")
    if "." in iso:
        iso = iso.rstrip("0").rstrip(".")
    assert calendar.timegm(d.utctimetuple()) == secs
    http = email.utils.format_datetime(d.replace(microsecond=0), usegmt=True)
    if d.year >= 1000:  # its reader takes short years as two-digit ones
        assert email.utils.parsedate_to_datetime(http).timestamp() == secs
    print("T", secs, micros * 1000, iso + "Z", http.replace(" ", "_"))
def layout(x, hi, lo, text):
    if x != x: return "NaN"
    if x in (float("inf"), float("-inf")): return "Infinity" if x > 0 else "-Infinity"
    sign, digits, k = Decimal(text).as_tuple()
    ds = "".join(map(str, digits)).rstrip("0") or "0"
    k += len(digits) - len(ds)
    s = "-" if sign else ""
    if x == 0: return s + "0.0"
    p = len(ds) + k
    if k >= 0 and p <= hi: return s + ds + "0" * k + ".0"
    if 1 <= p <= hi: return s + ds[:p] + "." + ds[p:]
    if lo <= p <= 0: return s + "0." + "0" * -p + ds
    return s + ds[0] + ("." + ds[1:] if len(ds) > 1 else "") + "e" + str(p - 1)
for _ in range(3000):
    bits = r.getrandbits(64)
    x = struct.unpack("<d", struct.pack("<Q", bits))[0]
    print("D", bits, layout(x, 16, -4, repr(x)), repr(x))
for _ in range(2000):
    bits = r.getrandbits(32)
    f = struct.unpack("<f", struct.pack("<I", bits))[0]
    if f != f or f in (float("inf"), float("-inf")): continue
    for p in range(1, 18):
        t = "%.*g" % (p, f)
        if struct.unpack("<f", struct.pack("<f", float(t)))[0] == f: break
    print("F", bits, layout(f, 13, -5, t))
)PY";

}  // namespace

TEST(TolvekTextDifferential, DateTimesAndFloatsMatchReference) {
  const std::string out = test_support::run_reference_script(kScript);
  ASSERT_FALSE(out.empty()) << "the reference script printed nothing";
  std::istringstream lines(out);
  std::string tag;
  int dates = 0, doubles = 0, floats = 0;
  while (lines >> tag) {
    if (tag == "T") {
      std::int64_t secs;
      std::uint32_t nanos;
      std::string iso, http;
      lines >> secs >> nanos >> iso >> http;
      for (char& c : http)
        if (c == '_') c = ' ';
      const DateTime t{secs, nanos};
      EXPECT_EQ(format_rfc3339(t).value_or("?"), iso);
      EXPECT_EQ(parse_rfc3339(iso, false), t) << iso;
      EXPECT_EQ(format_http_date(t).value_or("?"), http);
      // An HTTP date has whole seconds only, so the nanoseconds are lost and 0 is expected back.
      EXPECT_EQ(parse_http_date(http), (DateTime{secs, 0})) << http;
      const std::string epoch = format_epoch_seconds(t);
      EXPECT_EQ(parse_epoch_seconds(epoch), t) << epoch;
      ++dates;
    } else if (tag == "D") {
      std::uint64_t bits;
      std::string want, repr;
      lines >> bits >> want >> repr;
      double d;
      // The bits are copied rather than converted, so that each random pattern, subnormals and
      // NaNs included, becomes the double the script unpacked.
      std::memcpy(&d, &bits, sizeof d);
      EXPECT_EQ(primitive_encode(d).view(), want) << repr;
      // A NaN is unequal to itself, so the reading back could not be checked with EXPECT_EQ.
      if (repr != "nan") {
        std::string text = repr == "inf" ? "Infinity" : repr == "-inf" ? "-Infinity" : repr;
        auto back = parse_tolvek_f64(text);
        ASSERT_TRUE(back) << text;
        EXPECT_EQ(*back, d) << text;
      }
      ++doubles;
    } else if (tag == "F") {
      std::uint32_t bits;
      std::string want;
      lines >> bits >> want;
      float f;
      std::memcpy(&f, &bits, sizeof f);
      EXPECT_EQ(primitive_encode(f).view(), want) << bits;
      ++floats;
    } else {
      FAIL() << "unexpected line tag " << tag;
    }
  }
  // Exact counts catch a script that stopped early, which would otherwise pass on the lines it did
  // print.
  EXPECT_EQ(dates, 3000);
  EXPECT_EQ(doubles, 3000);
  // The script skips infinities and NaNs, about 1 pattern in 256, or some 8 of 2000, so the number
  // of floats has only a lower bound.
  EXPECT_GT(floats, 1900);
}
