// Modern literals in the places code puts them: raw strings of every prefix, with and
// without a delimiter, over several lines; digit separators in every base; prefixed
// character literals.
#include <cstdint>
#include <string>

namespace fixture {

constexpr std::uint64_t big = 18'446'744'073'709'551'615u;
constexpr int mask = 0x7FFF'FFFF;
constexpr int bits = 0b1010'1010;
constexpr int octal = 0'777;
constexpr double ratio = 1'000.5e-1'0;
constexpr float half = .5'0f;
constexpr long long hex_float_like = 0x1'0LL;

const char *json = R"({"1":")";
const char *quoted = R"(printf("a;b");)";
const char *nested = R"x(f(")"); { } /* not a comment */ // nor this)x";
const char *lines = R"---(first line;
    { second line
  }   third line \
)--- still inside
)---";
const char *empty = R"()";
const char8_t *utf8 = u8R"(é;)";
const char16_t *utf16 = uR"(;)";
const char32_t *utf32 = UR"abc(;)abc";
const wchar_t *wide = LR"(\)";

int count(const std::string &s)
{
int n = 0;
for (std::size_t i = 0; i < s.size() && i < 1'000'000; i += 1'0) {
if (s[i] == '\'' || s[i] == '"')
n += 1'0;
else if (s[i] == u8'{' || s[i] == L'}' || s[i] == u'(' || s[i] == U')')
n -= 0x1'0;
}
for (const char *p = R"(;))"; *p != ')'; ++p)
n += 1;
auto lambda = [](int x) { return x * 1'000; };
std::string text = R"sql(
SELECT a, b FROM t WHERE c = 'd';
  -- "quoted" ) not the end
)sql";
switch (n) {
case 1'0:
return lambda(n) + static_cast<int>(text.size());
default:
break;
}
return n;
}

}  // namespace fixture
