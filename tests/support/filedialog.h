#ifndef FILEDIALOG_H
#define FILEDIALOG_H

#include <QFileDialog>
#include <QLineEdit>
#include <QString>

// The file name field of Qt's own file dialog; null in a desktop's own dialog (GTK's, which
// Qt's GTK theme brings on GNOME), whose widgets are not Qt's. A test that answers through
// the field fails with notQtDialog() then.
inline QLineEdit *fileNameField(const QFileDialog *dialog)
{
    return dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
}

inline QString notQtDialog()
{
    return QStringLiteral("the file dialog is not Qt's own (the platform theme gave the "
                          "desktop's): it has no file name field to answer in");
}

#endif
