#pragma once

#include "acquisition/events_writer.h"

// Every word of the events file beside a saved CSV: its header, its events' names and their
// Details, for the writer that lays them out.
const EventWords& events_words();
