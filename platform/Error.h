#pragma once

#include <QString>
#include <cstring>
#include <exception>
#include <stdexcept>

namespace platform {

// The one error type of the program: it carries the text the user is shown.
class Error : public std::runtime_error {
public:
    explicit Error(const QString& message)
        : std::runtime_error(message.toStdString())
    {
    }

    QString message() const { return QString::fromStdString(what()); }
};

// The text of an error: the program's own as it was made, any other as
// the library's what() says it.
inline QString ErrorText(const std::exception& error)
{
    if (const auto* own = dynamic_cast<const Error*>(&error))
        return own->message();
    return QString::fromLocal8Bit(error.what());
}

// The text of a kept error, as ErrorText gives it; empty for none.
inline QString ErrorText(const std::exception_ptr& error)
{
    if (!error)
        return {};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& thrown) {
        return ErrorText(thrown);
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

// The system's text for an errno value, as error messages give the reason.
inline QString SystemErrorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace platform
