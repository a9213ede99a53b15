/*
 * Holds the text of each MetalError kind and builds an error's message from it. The private
 * constructor composes the message once, from the kind's fixed text and the payload, and keeps it
 * as a std::string, so `what()` returns a pointer that stays valid as long as the error does. The
 * five factories defined here only pass their argument on as the payload.
 */
#include "MetalError.h"

namespace veldatron {

namespace {

// Each text is a string literal, so the returned pointer never dangles; the five kinds that take a
// payload end in ": " so the payload follows directly, e.g. shaderFunctionMissing("vertexMain")
// reads "Metal library missing required function: vertexMain".
const char* fixedText(MetalError::Kind kind)
{
    using Kind = MetalError::Kind;
    switch (kind) {
    case Kind::shaderLibraryLoadFailed:
        return "Failed to load Metal library: ";
    case Kind::shaderFunctionMissing:
        return "Metal library missing required function: ";
    case Kind::shaderSourceMissing:
        return "Failed to load Metal shader source: ";
    case Kind::shaderCompilationFailed:
        return "Failed to compile Metal shader source: ";
    case Kind::pipelineCreationFailed:
        return "Failed to create Metal pipeline: ";
    case Kind::metalKitUnavailable:
        return "MetalKit is unavailable.";
    case Kind::deviceUnavailable:
        return "No Metal device is available.";
    case Kind::commandQueueUnavailable:
        return "Failed to create Metal command queue.";
    case Kind::atlasUnavailable:
        return "Failed to create the glyph atlas.";
    case Kind::shaderLibraryMissing:
        return "Failed to locate a Metal library in bundle resources.";
    case Kind::samplerUnavailable:
        return "Failed to create Metal sampler state.";
    }
    // Reached only for a value outside the enumerators, e.g. one cast from an integer; the
    // description is then the payload alone.
    return "";
}

} // namespace

// Members are initialised in declaration order and `description()` reads m_kind and m_payload, so
// m_what must stay declared after both.
MetalError::MetalError(Kind kind, const QString& payload)
    : m_kind(kind), m_payload(payload), m_what(description().toStdString())
{
}

MetalError MetalError::shaderLibraryLoadFailed(const QString& error)
{
    return MetalError(Kind::shaderLibraryLoadFailed, error);
}

MetalError MetalError::shaderFunctionMissing(const QString& names)
{
    return MetalError(Kind::shaderFunctionMissing, names);
}

MetalError MetalError::shaderSourceMissing(const QString& path)
{
    return MetalError(Kind::shaderSourceMissing, path);
}

MetalError MetalError::shaderCompilationFailed(const QString& log)
{
    return MetalError(Kind::shaderCompilationFailed, log);
}

MetalError MetalError::pipelineCreationFailed(const QString& which)
{
    return MetalError(Kind::pipelineCreationFailed, which);
}

QString MetalError::description() const
{
    // Only this kind gets a separating space, and only with a payload, so an empty one leaves no
    // trailing space.
    if (m_kind == Kind::deviceUnavailable && !m_payload.isEmpty())
        return QString::fromLatin1(fixedText(m_kind)) + QLatin1Char(' ') + m_payload;
    return QString::fromLatin1(fixedText(m_kind)) + m_payload;
}

} // namespace veldatron
