// Message text and saving: reads the text of the message in the session's
// header fields and files it.
#pragma once

void savemail();
