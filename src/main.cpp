// The program's entry: hands the command words to the driver and returns its exit code.
#include "driver.h"
#include "platform.h"

#ifdef _WIN32
// The DOS-family build takes its words from the raw command line.
extern "C" int wmain(int, wchar_t**) { return indro::run_driver(indro::command_words(0, nullptr)); }
#else
int main(int argc, char** argv) { return indro::run_driver(indro::command_words(argc, argv)); }
#endif
