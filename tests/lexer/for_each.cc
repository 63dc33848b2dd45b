// Loops whose headers close before any ";": their bodies hold what only a comment or a
// literal may hold, ";" and ")" and apostrophes.
#include <string>
#include <vector>

int count(const std::vector<std::string>& lines)
{
int n = 0;
for (const std::string& s : lines)
n += s.size(); // see f) here; it's counted
for (auto& s : lines)
for (char c : s)
if (c == ';') n += c == ')' ? ';' : '}';
for (auto& s : lines) {
/* won't; stop ( here */
if (s == "'") n += '}';
}
for (int i = 0; /* it's ) */ i < n; i++)
n--;
for (int j = 0; // don't )
j < n; j++)
n -= '"';
return n;
}
