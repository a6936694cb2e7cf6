/* The runner's fake test program, much reduced, built for 32-bit Windows:
   one test that passes, in results of GoogleTest's shape written to the
   file that --gtest_output=xml:PATH names. */
#include <stdio.h>
#include <string.h>

int main(int argc, char** argv)
{
    static const char kOption[] = "--gtest_output=xml:";
    int i;
    for (i = 1; i < argc; ++i)
    {
        FILE* results;
        if (strncmp(argv[i], kOption, sizeof(kOption) - 1) != 0)
            continue;
        results = fopen(argv[i] + sizeof(kOption) - 1, "w");
        if (results == NULL)
            return 4;
        fputs("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<testsuites tests=\"1\" failures=\"0\" disabled=\"0\" errors=\"0\" time=\"0\" name=\"AllTests\">\n"
              "  <testsuite name=\"Fake32\" tests=\"1\" failures=\"0\" disabled=\"0\" skipped=\"0\" errors=\"0\""
              " time=\"0\">\n"
              "    <testcase name=\"Runs\" status=\"run\" result=\"completed\" time=\"0\" classname=\"Fake32\" />\n"
              "  </testsuite>\n"
              "</testsuites>\n",
              results);
        return fclose(results) == 0 ? 0 : 4;
    }
    return 0;
}
