// The neighbour steps the run loop calls between operators, replaceable so tests can watch them.
#pragma once

struct IPMachine;

struct IPRunLoopSteps {
  void (*endNestedForm)(IPMachine* machine);
  void (*abandonXObject)(IPMachine* machine);
};

// The steps in force; by default IPMachine::EndForm and IPMachine::AbandonXObject.
IPRunLoopSteps& IPRunLoopStepsInUse();
// The defaults, to put back after a test.
IPRunLoopSteps IPRunLoopDefaultSteps();
