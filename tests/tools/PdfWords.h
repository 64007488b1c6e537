// The words of a PDF file as poppler's pdftotext -bbox reads them back, with their boxes
// in 1/1440 inch from the top left corner of their page.
#pragma once

#include <QString>
#include <QStringList>
#include <vector>

struct CPdfWord
{
    int page = 0;  // 1-based
    double xMin = 0;
    double yMin = 0;
    double xMax = 0;
    double yMax = 0;
    QString text;
};

struct CPdfPage
{
    double width = 0;  // 1/1440 inch
    double height = 0;
};

struct CPdfText
{
    bool ok = false;
    QString error;
    std::vector<CPdfPage> pages;
    std::vector<CPdfWord> words;

    // The words of one page, in reading order.
    std::vector<CPdfWord> OnPage(int page) const;
    // The words of a page grouped into lines (words whose tops lie within half a line),
    // top to bottom, each line's words joined by single blanks.
    QStringList Lines(int page) const;
    // The first word on `page` that equals `text`; null when none.
    const CPdfWord* Find(int page, const QString& text) const;
};

CPdfText ReadPdfText(const QString& path);
