<?xml version="1.0" encoding="UTF-8"?>
<!-- Status page of the demo server, served at "/". It keeps the classic layout that the player's
     listener count reads: every mount is a div.roundcont straight under <body>, whose div.newscontent
     holds the heading block first (with an h3 naming the mount) and the statistics table second, each
     row a label cell and a value cell ("Current Listeners:"). The first block is a menu without a
     newscontent child, as on the classic page. -->
<xsl:stylesheet xmlns:xsl="http://www.w3.org/1999/XSL/Transform" version="1.0">
<xsl:output method="html" encoding="UTF-8" indent="yes" doctype-public="-//W3C//DTD HTML 4.01 Transitional//EN"/>
<xsl:template match="/icestats">
<html>
<head>
<meta http-equiv="Content-Type" content="text/html; charset=utf-8"/>
<title>Demo streaming server: status</title>
<link rel="stylesheet" type="text/css" href="/style.css"/>
</head>
<body>
<div class="roundcont">
<div class="roundtop"></div>
<div class="menu">
<a href="/">Status</a> | <a href="/status-new.xsl">Status (new layout)</a> | <a href="/admin/">Administration</a>
</div>
<div class="roundbottom"></div>
</div>
<h2>Current streams</h2>
<xsl:for-each select="source">
<xsl:if test="listeners">
<div class="roundcont">
<div class="roundtop"></div>
<div class="newscontent">
<div class="streamheader">
<table cellspacing="0" cellpadding="0">
<tr>
<td><h3>Mount Point <xsl:value-of select="@mount"/></h3></td>
<td align="right"><a href="{@mount}.m3u">M3U</a> | <a href="{@mount}.xspf">XSPF</a></td>
</tr>
</table>
</div>
<table border="0" cellpadding="4">
<xsl:if test="server_name">
<tr><td>Stream Title:</td><td class="streamdata"><xsl:value-of select="server_name"/></td></tr>
</xsl:if>
<xsl:if test="server_description">
<tr><td>Stream Description:</td><td class="streamdata"><xsl:value-of select="server_description"/></td></tr>
</xsl:if>
<tr><td>Content Type:</td><td class="streamdata"><xsl:value-of select="server_type"/></td></tr>
<tr><td>Mount started:</td><td class="streamdata"><xsl:value-of select="stream_start"/></td></tr>
<xsl:if test="bitrate">
<tr><td>Bitrate:</td><td class="streamdata"><xsl:value-of select="bitrate"/></td></tr>
</xsl:if>
<tr><td>Current Listeners:</td><td class="streamdata"><xsl:value-of select="listeners"/></td></tr>
<tr><td>Peak Listeners:</td><td class="streamdata"><xsl:value-of select="listener_peak"/></td></tr>
<xsl:if test="genre">
<tr><td>Stream Genre:</td><td class="streamdata"><xsl:value-of select="genre"/></td></tr>
</xsl:if>
<tr><td>Current Song:</td><td class="streamdata">
<xsl:if test="artist"><xsl:value-of select="artist"/> - </xsl:if><xsl:value-of select="title"/>
</td></tr>
</table>
</div>
<div class="roundbottom"></div>
</div>
</xsl:if>
</xsl:for-each>
<div class="poster">Loopback demo network</div>
</body>
</html>
</xsl:template>
</xsl:stylesheet>
