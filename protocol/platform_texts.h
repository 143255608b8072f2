#pragma once
// What differs between the platforms in files and texts for people: one
// file per platform (platform_texts_unix.cpp, platform_texts_win.cpp).

class QString;
class QTextCodec;

namespace platform {

// The shell command that makes a missing folder and those on its way; "%1"
// stands for the folder.
const char *makeFolderCommand();

// The encoding of a text file a person opens with the platform's own editor.
QTextCodec *textFileCodec();

// The user's Documents folder, where the tool writes its files: Windows
// says where it is (folder backup to OneDrive and company folder
// redirection move it away from the profile); elsewhere "Documents" in the
// home folder.
QString documentsFolder();

} // namespace platform
