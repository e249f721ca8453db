#include "CorvaneController.h"
#include "platform/Application.h"

int main(int argc, char *argv[])
{
    return NSApplicationMain(argc, argv, loadMainInterface);
}
