// Overflows a signed integer, undefined behaviour that a build with the
// undefined-behaviour sanitizer must stop at: one that only printed the
// finding would end here with success.
#include <climits>
#include <cstdio>

int main(int argc, char** argv)
{
    (void)argv;
    volatile int large = INT_MAX;
    const int sum = large + argc; // argc is at least 1
    std::printf("went on past %d\n", sum);
    return 0;
}
