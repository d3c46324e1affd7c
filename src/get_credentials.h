// The start of a plain `get-credentials -p|--profile <name>`, the line the
// cloud's tools run before every request, answered by the executable alone.
//
//   vorn::answer_plain_get_credentials(argc, argv);   // ends the process, or
//   load_rest_of_program()->run(argc, argv);          // ... the whole start
#pragma once

namespace vorn {

// When the arguments are that form and every step before the answer goes as
// it usually does (the folders are there, settings.json reads and is
// accepted), answers and ends the process as the whole start would: prints
// the record, or prints and logs the refusal of an unknown or expired one.
// Otherwise returns having printed and written nothing, and the whole start
// takes the run from the beginning: it alone reports and sends events.
void answer_plain_get_credentials(int argc, char** argv);

}  // namespace vorn
