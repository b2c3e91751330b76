#pragma once

// How the system refuses a serial port, which decides what the operator is told to do about it.
enum class PortAccessRule {
    group_membership, // open to the members of the port's group, and refused while another
                      // program holds it
    exclusive_open,   // refused only while another program has it open
};

PortAccessRule port_access_rule();
