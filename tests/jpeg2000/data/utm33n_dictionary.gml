<?xml version="1.0" encoding="UTF-8" standalone="no" ?>
<gml:Dictionary xmlns:gml="http://www.opengis.net/gml" gml:id="id#" xmlns:xlink="http://www.w3.org/1999/xlink" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xsi:schemaLocation="http://www.opengis.net/gml http://schemas.opengis.net/gml/3.1.1/profiles/gmlJP2Profile/1.0.0/gmlJP2Profile.xsd">

  <gml:name>crs dictionary</gml:name>

  <gml:dictionaryEntry>
    <gml:ProjectedCRS gml:id="crs1">
      <gml:srsName>WGS 84 / UTM zone 33N</gml:srsName>
      <gml:srsID>
        <gml:name codeSpace="urn:ogc:def:crs:EPSG::">32633</gml:name>
      </gml:srsID>
      <gml:baseCRS>
        <gml:GeographicCRS gml:id="id#">
          <gml:srsName>WGS 84</gml:srsName>
          <gml:srsID>
            <gml:name codeSpace="urn:ogc:def:crs:EPSG::">4326</gml:name>
          </gml:srsID>
          <gml:usesEllipsoidalCS>
            <gml:EllipsoidalCS gml:id="id#">
              <gml:csName>ellipsoidal</gml:csName>
              <gml:usesAxis>
                <gml:CoordinateSystemAxis gml:id="id#" gml:uom="urn:ogc:def:uom:EPSG::9122">
                  <gml:name>Geodetic latitude</gml:name>
                  <gml:axisID>
                    <gml:name codeSpace="urn:ogc:def:axis:EPSG::">9901</gml:name>
                  </gml:axisID>
                  <gml:axisAbbrev>Lat</gml:axisAbbrev>
                  <gml:axisDirection>north</gml:axisDirection>
                </gml:CoordinateSystemAxis>
              </gml:usesAxis>
              <gml:usesAxis>
                <gml:CoordinateSystemAxis gml:id="id#" gml:uom="urn:ogc:def:uom:EPSG::9122">
                  <gml:name>Geodetic longitude</gml:name>
                  <gml:axisID>
                    <gml:name codeSpace="urn:ogc:def:axis:EPSG::">9902</gml:name>
                  </gml:axisID>
                  <gml:axisAbbrev>Lon</gml:axisAbbrev>
                  <gml:axisDirection>east</gml:axisDirection>
                </gml:CoordinateSystemAxis>
              </gml:usesAxis>
            </gml:EllipsoidalCS>
          </gml:usesEllipsoidalCS>
          <gml:usesGeodeticDatum>
            <gml:GeodeticDatum gml:id="id#">
              <gml:datumName>WGS_1984</gml:datumName>
              <gml:datumID>
                <gml:name codeSpace="urn:ogc:def:datum:EPSG::">6326</gml:name>
              </gml:datumID>
              <gml:usesPrimeMeridian>
                <gml:PrimeMeridian gml:id="id#">
                  <gml:meridianName>Greenwich</gml:meridianName>
                  <gml:meridianID>
                    <gml:name codeSpace="urn:ogc:def:meridian:EPSG::">8901</gml:name>
                  </gml:meridianID>
                  <gml:greenwichLongitude>
                    <gml:angle uom="urn:ogc:def:uom:EPSG::9102">0</gml:angle>
                  </gml:greenwichLongitude>
                </gml:PrimeMeridian>
              </gml:usesPrimeMeridian>
              <gml:usesEllipsoid>
                <gml:Ellipsoid gml:id="id#">
                  <gml:ellipsoidName>WGS 84</gml:ellipsoidName>
                  <gml:ellipsoidID>
                    <gml:name codeSpace="urn:ogc:def:ellipsoid:EPSG::">7030</gml:name>
                  </gml:ellipsoidID>
                  <gml:semiMajorAxis uom="urn:ogc:def:uom:EPSG::9001">6378137</gml:semiMajorAxis>
                  <gml:secondDefiningParameter>
                    <gml:inverseFlattening uom="urn:ogc:def:uom:EPSG::9201">298.257223563</gml:inverseFlattening>
                  </gml:secondDefiningParameter>
                </gml:Ellipsoid>
              </gml:usesEllipsoid>
            </gml:GeodeticDatum>
          </gml:usesGeodeticDatum>
        </gml:GeographicCRS>
      </gml:baseCRS>
      <gml:definedByConversion>
        <gml:Conversion gml:id="id#">
          <gml:coordinateOperationName>Transverse_Mercator</gml:coordinateOperationName>
          <gml:usesMethod xlink:href="urn:ogc:def:method:EPSG::9807"/>
          <gml:usesValue>
            <gml:value uom="">0</gml:value>
            <gml:valueOfParameter xlink:href="urn:ogc:def:parameter:EPSG::8801" xlink:title="latitude_of_origin"/>
          </gml:usesValue>
          <gml:usesValue>
            <gml:value uom="">15</gml:value>
            <gml:valueOfParameter xlink:href="urn:ogc:def:parameter:EPSG::8802" xlink:title="central_meridian"/>
          </gml:usesValue>
          <gml:usesValue>
            <gml:value uom="">0.9996</gml:value>
            <gml:valueOfParameter xlink:href="urn:ogc:def:parameter:EPSG::8805" xlink:title="scale_factor"/>
          </gml:usesValue>
          <gml:usesValue>
            <gml:value uom="">500000</gml:value>
            <gml:valueOfParameter xlink:href="urn:ogc:def:parameter:EPSG::8806" xlink:title="false_easting"/>
          </gml:usesValue>
          <gml:usesValue>
            <gml:value uom="">0</gml:value>
            <gml:valueOfParameter xlink:href="urn:ogc:def:parameter:EPSG::8807" xlink:title="false_northing"/>
          </gml:usesValue>
        </gml:Conversion>
      </gml:definedByConversion>
      <gml:usesCartesianCS>
        <gml:CartesianCS gml:id="id#">
          <gml:csName>Cartesian</gml:csName>
          <gml:usesAxis>
            <gml:CoordinateSystemAxis gml:id="id#" gml:uom="urn:ogc:def:uom:EPSG::9001">
              <gml:name>Easting</gml:name>
              <gml:axisID>
                <gml:name codeSpace="urn:ogc:def:axis:EPSG::">9906</gml:name>
              </gml:axisID>
              <gml:axisAbbrev>Easting</gml:axisAbbrev>
              <gml:axisDirection>EAST</gml:axisDirection>
            </gml:CoordinateSystemAxis>
          </gml:usesAxis>
          <gml:usesAxis>
            <gml:CoordinateSystemAxis gml:id="id#" gml:uom="urn:ogc:def:uom:EPSG::9001">
              <gml:name>Northing</gml:name>
              <gml:axisID>
                <gml:name codeSpace="urn:ogc:def:axis:EPSG::">9907</gml:name>
              </gml:axisID>
              <gml:axisAbbrev>Northing</gml:axisAbbrev>
              <gml:axisDirection>NORTH</gml:axisDirection>
            </gml:CoordinateSystemAxis>
          </gml:usesAxis>
        </gml:CartesianCS>
      </gml:usesCartesianCS>
    </gml:ProjectedCRS>
  </gml:dictionaryEntry>

</gml:Dictionary>
