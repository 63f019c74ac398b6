// The executable: the command line and the environment go to the process
// entry, which returns the exit status of the chosen mode.
#include "apps/desktop/app/product_slots.h"
#include "apps/desktop/src/entry/process_entry.h"

int main(int argc, char** argv) {
  auto slots = velk::desktop::product_entry_slots();
  return velk::desktop::run(velk::desktop::command_line(argc, argv), velk::native::ProcessEnvironment::current(),
                            slots);
}
