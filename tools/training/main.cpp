/*
 * Turns the command line into options, then prints the usage text or runs one training session,
 * and maps exceptions to exit codes.
 */
#include "TrainingSession.h"

#include <exception>
#include <iostream>

int main (int argc, char** argv)
{
    using namespace nvx30d::training;
    try
    {
        // Skips argv[0], the program name.
        const auto options = parseTrainingOptions (std::vector<std::string> (argv + 1, argv + argc));
        if (options.isHelpRequested)
        {
            std::cout << getTrainingUsage();
            return 0;
        }
        TrainingSession session (options, std::cout);
        session.run();
        return 0;
    }
    catch (const TrainingError& e)
    {
        std::cerr << "nvx30d-train: " << e.what() << std::endl;
        // Exit code 2 sets a TrainingError apart from other standard exceptions, which give 1.
        return 2;
    }
    catch (const std::exception& e)
    {
        std::cerr << "nvx30d-train: " << e.what() << std::endl;
        return 1;
    }
}
