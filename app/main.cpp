/*
 * Starts the application by passing loadMainInterface to runApplication and returning its result.
 */
#include "CorvaneController.h"
#include "platform/Application.h"

int main(int argc, char *argv[])
{
    return runApplication(argc, argv, loadMainInterface);
}
