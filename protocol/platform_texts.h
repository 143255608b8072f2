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

// The user's Documents folder, where the tool writes its files, as the
// system names it: Windows' known folder (folder backup to OneDrive and
// company folder redirection move it away from the profile), the desktop's
// XDG Documents folder on Linux (named in the desktop's language);
// "Documents" in the home folder when the system names none.
QString documentsFolder();

} // namespace platform
