#include "kiosk_texts.h"

#include <QHash>

QString kioskTr(const char *key)
{
    // Spanish texts until the translation table answers for these keys.
    static const QHash<QString, QString> es{
        {QStringLiteral("espacio"), QStringLiteral("Espacio")},
        {QStringLiteral("limpiar"), QStringLiteral("Limpiar")},
        {QStringLiteral("borrar_todo"), QStringLiteral("Borrar todo")},
        {QStringLiteral("cancelar"), QStringLiteral("Cancelar")},
        {QStringLiteral("confirmar"), QStringLiteral("Confirmar")},
        {QStringLiteral("accesibilidad_titulo"), QStringLiteral("Opciones de Accesibilidad Inclusiva")},
        {QStringLiteral("modo_silla"), QStringLiteral("Alcance Bajo")},
        {QStringLiteral("modo_silla_desc"), QStringLiteral("Desplaza los botones y productos a la mitad inferior de la pantalla para alcanzarlos cómodamente.")},
        {QStringLiteral("alto_contraste"), QStringLiteral("Alto Contraste")},
        {QStringLiteral("alto_contraste_desc"), QStringLiteral("Resalta bordes, fondos y tipografías para máxima legibilidad visual.")},
        {QStringLiteral("aplicar_y_continuar"), QStringLiteral("Aplicar y Continuar")},
    };
    const QString k = QString::fromLatin1(key);
    return es.value(k, k);
}
