#pragma once

#include <QString>
#include <stdexcept>

namespace nimbrak {

// The one error type the program throws; what() carries UTF-8 so that Polish
// texts survive the trip to the error box.
class Error : public std::runtime_error {
public:
    explicit Error(const QString &message)
        : std::runtime_error(message.toStdString()), m_message(message) {}
    QString message() const { return m_message; }

private:
    QString m_message;
};

// Text of any exception, as the error box shows it.
inline QString errorText(const std::exception &e)
{
    if (auto *n = dynamic_cast<const Error *>(&e))
        return n->message();
    return QString::fromUtf8(e.what());
}

} // namespace nimbrak
